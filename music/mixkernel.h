// Frame loops and final stages for the instruction sets the processor offers.
// Every kernel gives exactly the bytes of the portable code in mixer.cpp and
// render.cpp; the level in use is chosen once, from the processor's features.
#ifndef ORVALIS_MUSIC_MIXKERNEL_H
#define ORVALIS_MUSIC_MIXKERNEL_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#define MIX_X86 1
#else
#define MIX_X86 0
#endif

// Sums m >= 1 frames of data read from the 32.32 position p on (moving by
// step, down when backward) into out (left, right interleaved). Volumes are
// left and right at the first frame, moving by incLeft and incRight per frame.
// Whole kernels: no increments, volumes are multiples of 128 in 0..32768.
// Law kernels: every volume of the m frames lies in -32768..32768.
// Positions and volumes are not written back: the caller advances them.
// Reads up to SAMPLE_GUARD_FRAMES - 1 frames past the frames they mix.
typedef void (*MixKernel)(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m,
                          int32_t left, int32_t right, int32_t incLeft, int32_t incRight);

struct MixKernels {
    MixKernel whole[2];  // [backward]
    MixKernel law[2];
};

// Final stage of 2048 mix values at a master volume of 1..32768; returns the
// block's levels and leaves the values zero, as ConvertMix does.
typedef uint32_t (*FinalStage)(int32_t* mix, uint8_t* destination, uint32_t masterVolume);

#if MIX_X86
extern const MixKernels sse41Kernels;
extern const MixKernels avx2Kernels;
uint32_t FinalStageSse2(int32_t* mix, uint8_t* destination, uint32_t masterVolume);
uint32_t FinalStageSse41(int32_t* mix, uint8_t* destination, uint32_t masterVolume);
uint32_t FinalStageAvx2(int32_t* mix, uint8_t* destination, uint32_t masterVolume);
#endif

// The kernels of the level in use; null entries and a null stage mean the
// portable code.
const MixKernels* ActiveMixKernels();
FinalStage ActiveFinalStage();

#endif
