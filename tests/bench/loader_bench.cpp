// Time to load the program's own module (resource 1, embedded in the native
// build) and the heap blocks the load takes. Goal: under 2 ms.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "engine.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One load as StartMusic does it; returns LoadModule's result. The heap is
// left for the caller to inspect and destroy.
int LoadResourceOne() {
    musicPlayer.state.heap = PlatformHeapCreate();
    musicPlayer.state.sourcePosition = 0;
    SelectSource(musicPlayer.state, 0);
    musicPlayer.state.source.OpenSource(musicPlayer.state, 1, 0);
    int loaded = LoadModule(musicPlayer.state);
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    return loaded;
}

void DestroyHeap() {
    PlatformHeapDestroy(musicPlayer.state.heap);
    musicPlayer.state.heap = 0;
}

}  // namespace

int main() {
    const int kRuns = 200;
    std::vector<double> times;
    int loaded = 1;
    size_t blocks = 0;
    for (int i = 0; i < kRuns; i++) {
        double start = Now();
        loaded &= LoadResourceOne() != 0;
        times.push_back(Now() - start);
        blocks = PlatformHeapBlocks(musicPlayer.state.heap);
        DestroyHeap();
    }
    std::sort(times.begin(), times.end());
    const Song& song = musicPlayer.state.song;
    size_t patternsWithCells = 0, samples = 0;
    if (loaded) {
        // Counted on a fresh load: the records stay readable until the heap goes.
        LoadResourceOne();
        for (uint32_t p = 0; p < song.patternCount; p++) patternsWithCells += song.patterns[p].cells != 0;
        for (uint32_t i = 0; i < (song.instrumentCount & 0xFF); i++)
            for (int k = 0; k < 16; k++) samples += song.instruments[i].samples[k] != 0;
        DestroyHeap();
    }
    printf("loader_bench: resource 1 (%d bytes) %s\n", int(musicPlayer.state.sourceLength), loaded ? "loaded" : "did not load");
    printf("loader_bench: load time over %d runs: median %.3f ms, best %.3f ms, worst %.3f ms (goal < 2 ms)\n", kRuns,
           times[kRuns / 2] * 1e3, times[0] * 1e3, times[kRuns - 1] * 1e3);
    printf("loader_bench: heap blocks %zu = 1 for the tables + %zu patterns with cells + %zu samples\n", blocks,
           patternsWithCells, samples);
    return loaded ? 0 : 1;
}
