// The native build's raw-data resources. Built twice: with ORVMUSIC_EMBEDDED_TUNE
// for the trainer's own programs, whose resource 1 is resources/music.xm
// linked in (embedded_music.cpp), and without it for the library others
// link, which has no resources.
#include "platform.h"

#ifdef ORVMUSIC_EMBEDDED_TUNE
extern const uint8_t embeddedMusic[];
extern const uint32_t embeddedMusicSize;
#endif

void PlatformFindResource(uintptr_t module, uintptr_t name, const uint8_t** data, uint32_t* size) {
    *data = 0;
    *size = 0;
#ifdef ORVMUSIC_EMBEDDED_TUNE
    if (module == 0 && name == 1) {
        *data = embeddedMusic;
        *size = embeddedMusicSize;
    }
#else
    (void)module;
    (void)name;
#endif
}
