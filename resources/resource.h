// Resource ids of the trainer, shared by its resource script and its code.
#ifndef ORVALIS_RESOURCE_H
#define ORVALIS_RESOURCE_H

#define RESOURCE_MUSIC_MODULE 1  // raw data: the XM module (StartMusic's resource 1)
#define RESOURCE_ICON_GROUP 1988
#define RESOURCE_LOGO_A 1989
#define RESOURCE_LOGO_B 1990
#define RESOURCE_LOGO_C 1991
#define RESOURCE_GAME_LOGO 1992

#endif
