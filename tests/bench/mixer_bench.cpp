// Mixer cost per audible voice-frame (one output frame of one voice that is
// not silent, as the mixer counts them): 16 channels, each with one looped
// voice at a typical chiptune step, mixed in 1024-frame blocks split at tick
// boundaries as the renderer splits them, at every instruction-set level.
// Prints the figures; the target is at most 0.6 ns with AVX2.
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>

#include "voice_fixture.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Result {
    double nsPerVoiceFrame;
    double realtime;
};

// Mixes `blocks` blocks; every `retargetEvery` ticks each voice gets new
// targets (0 = never), so ramps run as often as in busy music.
Result Run(uint32_t voicesPlaying, uint32_t blocks, uint32_t retargetEvery) {
    const uint32_t channels = 16;
    VoiceBank bank;
    bank.Reset(channels);
    std::vector<Sample*> samples;
    for (uint32_t c = 0; c < channels; ++c) {
        // 8-bit-style waveforms widened to 16 bits; loops of 32 to 4000 frames.
        uint32_t length = 32u << (c % 8);
        if (length > 4000) length = 4000;
        std::vector<int16_t> frames(length);
        for (uint32_t i = 0; i < length; ++i) {
            frames[i] = int16_t(int(127 * sin(6.2831853 * i * (1 + c % 3) / length)) * 256);
        }
        samples.push_back(MakeSample(frames, 0, length, c % 4 == 3 ? 2 : 1));
    }
    for (uint32_t c = 0; c < voicesPlaying; ++c) {
        // Notes from C-3 to about C-6 at 8363 Hz tuning: steps 0.09 .. 1.4.
        double hz = 8363.0 * pow(2.0, (int(c * 37 % 36) - 12) / 12.0);
        uint64_t step = uint64_t(hz / MUSIC_SAMPLE_RATE * 4294967296.0);
        PlayVoice(&bank.voices[2 * c], samples[c], 0, uint32_t(step >> 32), uint32_t(step),
                  20 + int(c * 5), 100 - int(c * 3));
    }
    const uint32_t tickFrames = 888;  // BPM 135
    uint32_t leftInTick = 0;
    uint32_t ticks = 0;
    uint64_t audible = musicPlayer.state.mixState.audibleVoiceFrames;
    double start = Now();
    for (uint32_t b = 0; b < blocks; ++b) {
        // The block, not the whole ring.
        memset(musicPlayer.state.mixBuffer, 0, MIX_FRAMES * sizeof(int32_t));
        memset(musicPlayer.state.mixBuffer + MIX_PLANE, 0, MIX_FRAMES * sizeof(int32_t));
        uint32_t d = 0;
        while (d < MIX_FRAMES) {
            if (leftInTick == 0) {
                leftInTick = tickFrames;
                ++ticks;
                if (retargetEvery && ticks % retargetEvery == 0) {
                    for (uint32_t c = 0; c < voicesPlaying; ++c) {
                        Voice& v = bank.voices[2 * c];
                        v.targetLeft = (v.targetLeft + 17) & 127;
                        v.targetRight = (v.targetRight + 29) & 127;
                    }
                }
            }
            uint32_t n = MIX_FRAMES - d < leftInTick ? MIX_FRAMES - d : leftInTick;
            MixVoices(musicPlayer.state, d, n);
            d += n;
            leftInTick -= n;
        }
    }
    double seconds = Now() - start;
    for (Sample* s : samples) free(s);
    double voiceFrames = double(musicPlayer.state.mixState.audibleVoiceFrames - audible);
    Result r;
    r.nsPerVoiceFrame = seconds * 1e9 / voiceFrames;
    r.realtime = (double(blocks) * MIX_FRAMES / double(MUSIC_SAMPLE_RATE)) / seconds;
    return r;
}

// Best and median of several runs: the machine is shared, the best run is
// the one least disturbed.
void Report(const char* what, uint32_t voices, uint32_t blocks, uint32_t retargetEvery) {
    const int runs = 7;
    double ns[runs];
    double realtime[runs];
    for (int i = 0; i < runs; ++i) {
        Result r = Run(voices, blocks, retargetEvery);
        ns[i] = r.nsPerVoiceFrame;
        realtime[i] = r.realtime;
    }
    std::sort(ns, ns + runs);
    std::sort(realtime, realtime + runs);
    printf("mixer_bench: %-32s best %.3f, median %.3f ns per audible voice-frame; %.0f x real time (best)\n",
           what, ns[0], ns[runs / 2], realtime[runs - 1]);
}

}  // namespace

int main() {
    const uint32_t blocks = 6000;  // about 2 minutes of audio per run
    const char* names[] = {"scalar", "SSE2", "SSE4.1", "AVX2"};
    for (int level = MIX_SCALAR; level <= SupportedMixLevel(); level++) {
        CapMixLevel(level);
        char what[64];
        Run(16, 500, 0);  // warm up
        snprintf(what, sizeof what, "%s, settled volumes", names[level]);
        Report(what, 16, blocks, 0);
        snprintf(what, sizeof what, "%s, new targets/tick", names[level]);
        Report(what, 16, blocks, 1);
    }
    printf("mixer_bench: target <= 0.6 ns per audible voice-frame with AVX2\n");
    return 0;
}
