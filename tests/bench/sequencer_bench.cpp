// Cost of RunTick (row and tick steps, effects and the voice update, without
// the mixer) for 32 busy channels, in both frequency tables: every cell
// holds a note or an effect that works on every tick. Prints nanoseconds per
// tick and per channel-tick, and the share of the 20 ms a tick lasts at
// 125 BPM.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "tick_trace.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

XmModule BusyModule(uint16_t flags) {
    XmModule m = BaseModule();
    m.channels = 32;
    m.flags = flags;
    m.tempo = 6;
    const XmCell pattern[8] = {
        {NOTE_C4, 1, 0x40, 0, 0x47},  // arpeggio (AmigaPeriod twice a tick in Amiga mode)
        {0, 0, 0x62, 4, 0x46},        // vibrato, volume column slide
        {NOTE_E4, 1, 0, 3, 0x10},     // tone portamento
        {0, 0, 0, 6, 0x21},           // vibrato and volume slide
        {NOTE_D4, 1, 0xD1, 7, 0x48},  // tremolo, panning slide
        {0, 0, 0, FX_R, 0x92},        // multi retrigger
        {NOTE_C4, 1, 0, FX_T, 0x21},  // tremor
        {0, 0, 0, 1, 0x02},           // portamento up
    };
    for (int row = 0; row < 64; row++)
        for (int c = 0; c < 32; c++) m.patterns[0].Set(row, c, pattern[(row + c) % 8], 32);
    return m;
}

}  // namespace

int main() {
    const int kTicks = 20000, kRuns = 7;
    for (uint16_t flags : {1, 0}) {
        XmModule m = BusyModule(flags);
        if (!LoadForTicks(m)) {
            fprintf(stderr, "sequencer_bench: the module does not load\n");
            return 1;
        }
        std::vector<double> perTick;
        for (int run = 0; run < kRuns; run++) {
            double start = Now();
            for (int i = 0; i < kTicks; i++) RunTick(musicPlayer.state);
            perTick.push_back((Now() - start) / kTicks);
        }
        std::sort(perTick.begin(), perTick.end());
        double median = perTick[kRuns / 2];
        printf("sequencer_bench: %s table, 32 channels: %.0f ns per tick, %.1f ns per channel-tick, "
               "%.4f%% of a 20 ms tick\n",
               flags ? "linear" : "Amiga", median * 1e9, median * 1e9 / 32, median / 0.020 * 100);
        UnloadXm();
    }
    return 0;
}
