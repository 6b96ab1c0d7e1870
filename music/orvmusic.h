/* The music engine's header under the library's own name: what programs
   outside this project include (<orvmusic.h>). */
#ifndef ORVMUSIC_H
#define ORVMUSIC_H
#include "music.h"
#endif
