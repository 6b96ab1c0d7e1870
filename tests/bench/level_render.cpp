// level_render: the renderer's work as one process at a chosen instruction-set
// level, for the side-by-side speed comparison of `make bench`.
//
//   level_render LEVEL MODULE SECONDS [ft2]
//
// Loads MODULE (in FT2 mode with ft2), renders SECONDS of audio (looping as the song says) and writes
// the samples to standard output in 64 KB pieces; prints the audible
// voice-frames to standard error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine.h"

int main(int argc, char** argv) {
    bool ft2 = argc == 5 && strcmp(argv[4], "ft2") == 0;
    if (argc != 4 && !ft2) {
        fprintf(stderr, "usage: level_render LEVEL MODULE SECONDS [ft2]\n");
        return 2;
    }
    CapMixLevel(atoi(argv[1]));
    uint64_t frames = uint64_t(atof(argv[3]) * 48000 + 0.5);
    if (!LoadMusic((uintptr_t)argv[2], 0, MUSIC_FROM_FILE | (ft2 ? MUSIC_FT2 : 0))) {
        fprintf(stderr, "level_render: %s does not load\n", argv[2]);
        return 1;
    }
    uint64_t done = 0;
    uint64_t audible = audibleVoiceFrames;
    while (done < frames) {
        uint32_t block = musicPlayer.writeBlock;
        RenderBlock();
        uint64_t n = frames - done < uint64_t(MIX_FRAMES) ? frames - done : uint64_t(MIX_FRAMES);
        // The blocks of one turn of the ring lie side by side: written whole.
        if (block == OUTPUT_BLOCKS - 1 || done + n == frames)
            fwrite(musicPlayer.outputBuffer, 1, OUTPUT_BLOCK_BYTES * block + 4 * n, stdout);
        done += n;
    }
    StopMusic();
    fprintf(stderr, "level %d, %llu audible voice-frames\n", MixLevel(),
            (unsigned long long)(audibleVoiceFrames - audible));
    return 0;
}
