/* The trainer's own version, kept here only: the resource scripts' VERSIONINFO,
   the manifest's assemblyIdentity (CMake reads this file), the release archive's
   name and `xmrender --version` all take it from these lines. Plain #defines
   only, so that windres, C and C++ can include it alike. */
#ifndef ORVALIS_VERSION_H
#define ORVALIS_VERSION_H

#define ORVALIS_VERSION_MAJOR 1
#define ORVALIS_VERSION_MINOR 0
#define ORVALIS_VERSION_PATCH 0
#define ORVALIS_VERSION "1.0.0"

/* The one game build whose probe value the trainer knows. */
#define ORVALIS_GAME_BUILD "1.1.21.7860"

#endif
