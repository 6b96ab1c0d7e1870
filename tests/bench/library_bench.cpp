// The song handle's cost beside today's path: 60 s of the embedded module
// rendered through RenderMusic and through a handle at 48000 Hz (the same
// work: the figures should match), and through handles at 44100 and 96000 Hz
// (cost grows with the frames rendered). The paths take turns, seven runs
// each; the median run is shown as milliseconds of work per second of music
// and the realtime factor.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "music.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

const uint32_t SECONDS = 60;
const uint32_t PIECE = 1024;

// Seconds of work for SECONDS of music; rate 0: OpenMusic's path.
double Run(uint32_t rate) {
    static int16_t frames[2 * PIECE];
    uint32_t rendered = 0, total = (rate ? rate : 48000) * SECONDS;
    if (rate == 0) {
        if (!OpenMusic(1, 0, 0)) return -1;
        double start = Now();
        while (rendered < total) rendered += RenderMusic(frames, PIECE);
        double t = Now() - start;
        CloseMusic();
        return t;
    }
    OrvMusic* music = OrvMusicOpen(1, 0, 0, rate, 0);
    if (!music) return -1;
    double start = Now();
    while (rendered < total) rendered += OrvMusicRender(music, frames, PIECE, 0);
    double t = Now() - start;
    OrvMusicClose(music);
    return t;
}

}  // namespace

int main() {
    struct Path {
        const char* name;
        uint32_t rate;
        std::vector<double> times;
    } paths[] = {{"RenderMusic, 48000 Hz", 0, {}},
                 {"handle, 48000 Hz", 48000, {}},
                 {"handle, 44100 Hz", 44100, {}},
                 {"handle, 96000 Hz", 96000, {}}};
    for (int run = 0; run < 7; run++) {
        for (Path& p : paths) {
            double t = Run(p.rate);
            if (t < 0) {
                printf("library_bench: the embedded module did not load\n");
                return 1;
            }
            p.times.push_back(t);
        }
    }
    printf("library_bench: embedded module, %u s of music per run, median of 7\n", SECONDS);
    printf("  %-24s %14s %12s\n", "path", "ms per second", "x real time");
    for (Path& p : paths) {
        std::sort(p.times.begin(), p.times.end());
        double median = p.times[p.times.size() / 2];
        printf("  %-24s %14.3f %12.0f\n", p.name, median * 1e3 / SECONDS, SECONDS / median);
    }
    return 0;
}
