// Cost of one 1024-frame block through RenderMusic (ticks, voice updates, mixer, final
// stage) on the embedded module, looping, as a share of the 21.3 ms the
// block lasts, and the realtime factor that follows. Target: under 1%.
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

}  // namespace

int main() {
    if (!OpenMusic(1, 0, 0)) {
        printf("render_bench: the embedded module did not load\n");
        return 1;
    }
    const uint32_t blockFrames = 1024;
    const double blockMs = blockFrames * 1000.0 / MUSIC_SAMPLE_RATE;
    static int16_t block[2 * blockFrames];
    const int blocksPerRun = 2000;  // about 43 s of music
    const int runs = 7;
    std::vector<double> perBlock;
    double worst = 0;
    for (int r = 0; r < runs; ++r) {
        double start = Now();
        for (int b = 0; b < blocksPerRun; ++b) {
            double t0 = Now();
            RenderMusic(block, blockFrames);
            double t = Now() - t0;
            if (r > 0 && t > worst) worst = t;
        }
        perBlock.push_back((Now() - start) / blocksPerRun);
    }
    std::sort(perBlock.begin(), perBlock.end());
    MusicInfo info;
    GetMusicInfo(&info);
    double best = perBlock[0] * 1e3;
    double median = perBlock[runs / 2] * 1e3;
    printf("render_bench: embedded module, %u channels: one block best %.4f ms, median %.4f ms, "
           "slowest single block %.4f ms\n",
           info.channels, best, median, worst * 1e3);
    printf("render_bench: %.3f%% of the %.1f ms block (target < 1%%), %.0f x real time\n",
           100.0 * median / blockMs, blockMs, blockMs / median);
    CloseMusic();
    return 0;
}
