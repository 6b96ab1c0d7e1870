// The table of mix levels (mix_levels.cpp): which level a song mixes at.
#ifndef ORVALIS_MUSIC_MIX_LEVELS_H
#define ORVALIS_MUSIC_MIX_LEVELS_H

#include "mix_kernel.h"

// SupportedMixLevel: the highest level the
// processor offers (SSE2 at least on x86-64). ChosenMixLevel: the record of
// the highest level offered and not above the cap. MixLevelByNumber: the
// record of a level (clamped to the levels that exist on this build).
int SupportedMixLevel();
const MixLevelRecord* ChosenMixLevel();
const MixLevelRecord* MixLevelByNumber(int level);
// Tests and benchmarks only: no level above `level` from now on, for the
// default engine's song at once and for every song loaded after.
void CapMixLevel(int level);
// The level the default engine's song mixes at (chosen at its load, or at its
// first mix without one).
const MixLevelRecord* ActiveMixLevel();
int MixLevel();

#endif
