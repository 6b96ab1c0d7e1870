// The contract between the mixer and its instruction-set levels: the frame
// loops (kernels) a level offers, its final stage, and the one record each
// level file exports. Every level gives exactly the bytes of the portable one
// (level_portable.cpp); mix_levels.cpp holds the table of levels and picks one.
#ifndef ORVALIS_MUSIC_MIX_KERNEL_H
#define ORVALIS_MUSIC_MIX_KERNEL_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#define MIX_X86 1
#else
#define MIX_X86 0
#endif

// Sums m >= 1 frames of data read from the 32.32 position p on (moving by
// step, down when backward) into out (the left values; each frame's right one
// lies MIX_PLANE past its left). Volumes are
// left and right at the first frame, moving by incLeft and incRight per frame.
// Whole kernels: no increments, volumes are multiples of 128 in 0..32768.
// Settled kernels: no increments, volumes anywhere in 0..32768 (where a ramp
// at a rate other than 48000 Hz leaves them).
// Ramp kernels: every volume of the m frames lies in 0..32768.
// Law kernels: every volume of the m frames lies in -32768..32768.
// Positions and volumes are not written back: the caller advances them.
// Reads up to SAMPLE_GUARD_FRAMES - 1 frames past the frames they mix.
typedef void (*MixKernel)(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m,
                          int32_t left, int32_t right, int32_t incLeft, int32_t incRight);

// Ramp-then kernels: the ramp kernel's first `ramp` frames (ramp < m), then
// the other m - ramp at the volumes the ramp ends on, by the whole kernel or
// the settled one: a ramp and the settled frames after it in one call.
typedef void (*MixRampThenKernel)(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m,
                                  int32_t left, int32_t right, int32_t incLeft, int32_t incRight, uint32_t ramp);

struct MixKernels {
    MixKernel whole[2];  // [backward]
    MixKernel settled[2];
    MixKernel ramp[2];
    MixKernel law[2];
    MixRampThenKernel rampThen[2][2];  // [backward][then settled, not whole]
};

// Pair kernels: the same contract, forward and for steps up to 1 only (the
// backward entries are null), with data pointing at 32-bit pairs instead of
// frames: pair i holds frames i and i + 1 (low, high half), as a loop copy
// keeps them (LoopCopy::pairs). One load and one permute then fetch a
// group's eight pairs.

// The kinds of volume a kernel takes, as the loops' templates name them.
enum { KERNEL_WHOLE = 0, KERNEL_SETTLED = 1, KERNEL_RAMP = 2, KERNEL_LAW = 3 };

// Final stage of MIX_FRAMES frames (their left mix values from mix on, the
// right ones MIX_PLANE further) at a master volume of 0..32768: each value
// rounded half up in magnitude at 16320, clamped to 32767, scaled by the
// volume (x / 32768, rounded down), the sign restored last. Writes the 16-bit
// samples to destination (left, right interleaved), leaves the mix values
// zero and returns the block's levels (mean left magnitude << 16 | mean right).
typedef uint32_t (*FinalStage)(int32_t* mix, uint8_t* destination, uint32_t masterVolume);

// Instruction-set levels, lowest first; every one renders the same bytes.
enum { MIX_SCALAR = 0, MIX_SSE2 = 1, MIX_SSE41 = 2, MIX_AVX2 = 3, MIX_LEVELS = 4 };

// What one level provides. A level without frame loops of its own names the
// portable ones.
struct MixLevelRecord {
    int level;                  // MIX_*
    const char* name;           // as the benchmarks and tests print it
    const MixKernels* kernels;
    FinalStage finalStage;
    const MixKernels* pairKernels;  // null: the level reads frames only
};

// The levels' records, one per level file, and the portable frame loops,
// which the SSE2 level uses too.
extern const MixKernels portableKernels;     // level_portable.cpp
extern const MixLevelRecord portableLevel;  // level_portable.cpp
#if MIX_X86
extern const MixLevelRecord sse2Level;      // level_sse2.cpp
extern const MixLevelRecord sse41Level;     // level_sse41.cpp
extern const MixLevelRecord avx2Level;      // level_avx2.cpp
#endif

// The portable loops for volumes no kernel holds (beyond -32768..32768, which
// only a module's extreme panning and volume columns reach): advance position,
// left and right as they mix.
void MixAnyVolume(bool backward, const int16_t* data, uint64_t& position, uint64_t step, uint32_t* out,
                  uint32_t m, int32_t& left, int32_t& right, int32_t incLeft, int32_t incRight);

#endif
