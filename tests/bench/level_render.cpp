// level_render: the renderer's work as one process at a chosen instruction-set
// level, for the side-by-side speed comparison of `make bench`.
//
//   level_render LEVEL MODULE SECONDS [ft2] [RATE]
//
// Loads MODULE (in FT2 mode with ft2), renders SECONDS of audio (looping as the song says) and writes
// the samples to standard output in 64 KB pieces; prints the audible
// voice-frames to standard error. With RATE (frames per second) the song is a
// handle of its own at that rate (OrvMusicOpen), else the default engine's
// song at 48000 Hz (OpenMusic).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mix_levels.h"
#include "music.h"

int main(int argc, char** argv) {
    bool ft2 = false;
    uint32_t rate = 0;
    bool usable = argc >= 4 && argc <= 6;
    for (int i = 4; usable && i < argc; i++) {
        if (strcmp(argv[i], "ft2") == 0 && !ft2 && !rate) {
            ft2 = true;
        } else if (!rate && atoi(argv[i]) > 0) {
            rate = uint32_t(atoi(argv[i]));
        } else {
            usable = false;
        }
    }
    if (!usable) {
        fprintf(stderr, "usage: level_render LEVEL MODULE SECONDS [ft2] [RATE]\n");
        return 2;
    }
    CapMixLevel(atoi(argv[1]));
    uint32_t flags = MUSIC_FROM_FILE | (ft2 ? MUSIC_FT2 : 0);
    uint64_t frames = uint64_t(atof(argv[3]) * (rate ? rate : uint32_t(MUSIC_SAMPLE_RATE)) + 0.5);
    OrvMusic* song = nullptr;
    if (rate ? !(song = OrvMusicOpen((uintptr_t)argv[2], 0, flags, rate, nullptr))
             : !OpenMusic((uintptr_t)argv[2], 0, flags)) {
        fprintf(stderr, "level_render: %s does not load\n", argv[2]);
        return 1;
    }
    static int16_t piece[2 * 16384];  // 64 KB
    uint64_t done = 0;
    while (done < frames) {
        uint32_t want = frames - done < 16384 ? uint32_t(frames - done) : 16384;
        uint32_t n = song ? OrvMusicRender(song, piece, want, nullptr) : RenderMusic(piece, want);
        fwrite(piece, 4, n, stdout);
        done += n;
        if (n < want) break;
    }
    uint64_t voiceFrames = song ? OrvMusicVoiceFrames(song) : GetMusicVoiceFrames();
    fprintf(stderr, "level %d, %llu audible voice-frames\n", MixLevel(), (unsigned long long)voiceFrames);
    if (song) OrvMusicClose(song);
    else CloseMusic();
    return 0;
}
