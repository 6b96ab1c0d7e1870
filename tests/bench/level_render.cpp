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

#include "mix_levels.h"
#include "music.h"

int main(int argc, char** argv) {
    bool ft2 = argc == 5 && strcmp(argv[4], "ft2") == 0;
    if (argc != 4 && !ft2) {
        fprintf(stderr, "usage: level_render LEVEL MODULE SECONDS [ft2]\n");
        return 2;
    }
    CapMixLevel(atoi(argv[1]));
    uint64_t frames = uint64_t(atof(argv[3]) * MUSIC_SAMPLE_RATE + 0.5);
    if (!OpenMusic((uintptr_t)argv[2], 0, MUSIC_FROM_FILE | (ft2 ? MUSIC_FT2 : 0))) {
        fprintf(stderr, "level_render: %s does not load\n", argv[2]);
        return 1;
    }
    static int16_t piece[2 * 16384];  // 64 KB
    uint64_t done = 0;
    while (done < frames) {
        uint32_t want = frames - done < 16384 ? uint32_t(frames - done) : 16384;
        uint32_t n = RenderMusic(piece, want);
        fwrite(piece, 4, n, stdout);
        done += n;
        if (n < want) break;
    }
    fprintf(stderr, "level %d, %llu audible voice-frames\n", MixLevel(), (unsigned long long)GetMusicVoiceFrames());
    CloseMusic();
    return 0;
}
