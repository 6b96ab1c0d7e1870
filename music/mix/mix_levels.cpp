// The table of mix levels: what the processor offers, the cap tests and
// benchmarks set, and the level a song mixes at.
#include "engine.h"
#include "mix_levels.h"

namespace {

// Index: MIX_*. Levels this build has no code for stand at the portable one.
const MixLevelRecord* const LEVELS[MIX_LEVELS] = {
#if MIX_X86
    &portableLevel, &sse2Level, &sse41Level, &avx2Level,
#else
    &portableLevel, &portableLevel, &portableLevel, &portableLevel,
#endif
};

// No level above it is chosen: a process-wide setting for tests and
// benchmarks (the engine itself never lowers it).
SharedWord<int32_t> levelCap = {MIX_LEVELS - 1};

}  // namespace

// Asked afresh each time (a few cpuid instructions, and rarely): a guarded
// local static would pull the C++ runtime's exception support into the programs.
int SupportedMixLevel() {
#if MIX_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return MIX_AVX2;
    if (__builtin_cpu_supports("sse4.1")) return MIX_SSE41;
    if (__builtin_cpu_supports("sse2")) return MIX_SSE2;
#endif
    return MIX_SCALAR;
}

const MixLevelRecord* MixLevelByNumber(int level) {
    return LEVELS[level < MIX_SCALAR ? MIX_SCALAR : level >= MIX_LEVELS ? MIX_LEVELS - 1 : level];
}

const MixLevelRecord* ChosenMixLevel() {
    int supported = SupportedMixLevel();
    int cap = levelCap;
    return MixLevelByNumber(cap < supported ? cap : supported);
}

void CapMixLevel(int level) {
    levelCap = level < MIX_SCALAR ? MIX_SCALAR : level;
    musicPlayer.state.mixState.level = ChosenMixLevel();
}

const MixLevelRecord* SongMixLevel(SongState& song) {
    MixState& state = song.mixState;
    const MixLevelRecord* level = state.level;
    if (!level) state.level = level = ChosenMixLevel();
    return level;
}

const MixLevelRecord* ActiveMixLevel() { return SongMixLevel(musicPlayer.state); }

int MixLevel() { return ActiveMixLevel()->level; }
