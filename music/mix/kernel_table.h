// What every vector level builds alike from its own loops: the switch on the
// step (windows of the sample for steps up to 2, single loads or gathers
// above), the kernel table, and the final stage's switch on full volume.
// Included by each level file and compiled for its instruction set; internal
// linkage keeps one level's copy from standing in for another's.
#ifndef ORVALIS_MUSIC_KERNEL_TABLE_H
#define ORVALIS_MUSIC_KERNEL_TABLE_H

#include "mix_kernel.h"

namespace {

// Loops::Mix<Backward, Kind, Window> is the level's frame loop (Kind a KERNEL_*).
template <class Loops, bool Backward, int Kind>
void MixByStep(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
               int32_t right, int32_t incLeft, int32_t incRight) {
    if (step <= (uint64_t(2) << 32))
        Loops::template Mix<Backward, Kind, true>(data, p, step, out, m, left, right, incLeft, incRight);
    else
        Loops::template Mix<Backward, Kind, false>(data, p, step, out, m, left, right, incLeft, incRight);
}

// Loops::MixRampThen<Backward, Rest, Window> is the level's ramp-then loop
// (Rest: KERNEL_WHOLE or KERNEL_SETTLED).
template <class Loops, bool Backward, int Rest>
void MixRampThenByStep(const int16_t* data, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                       int32_t right, int32_t incLeft, int32_t incRight, uint32_t ramp) {
    if (step <= (uint64_t(2) << 32))
        Loops::template MixRampThen<Backward, Rest, true>(data, p, step, out, m, left, right, incLeft, incRight, ramp);
    else
        Loops::template MixRampThen<Backward, Rest, false>(data, p, step, out, m, left, right, incLeft, incRight,
                                                           ramp);
}

template <class Loops>
constexpr MixKernels KernelsOf() {
    return MixKernels{
        {MixByStep<Loops, false, KERNEL_WHOLE>, MixByStep<Loops, true, KERNEL_WHOLE>},
        {MixByStep<Loops, false, KERNEL_SETTLED>, MixByStep<Loops, true, KERNEL_SETTLED>},
        {MixByStep<Loops, false, KERNEL_RAMP>, MixByStep<Loops, true, KERNEL_RAMP>},
        {MixByStep<Loops, false, KERNEL_LAW>, MixByStep<Loops, true, KERNEL_LAW>},
        {{MixRampThenByStep<Loops, false, KERNEL_WHOLE>, MixRampThenByStep<Loops, false, KERNEL_SETTLED>},
         {MixRampThenByStep<Loops, true, KERNEL_WHOLE>, MixRampThenByStep<Loops, true, KERNEL_SETTLED>}},
    };
}

// Loops over pairs (mix_kernel.h): forward, steps up to 1, the window form.
template <class Loops, int Kind>
void MixPairs(const int16_t* pairs, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
              int32_t right, int32_t incLeft, int32_t incRight) {
    Loops::template Mix<false, Kind, true>(pairs, p, step, out, m, left, right, incLeft, incRight);
}

template <class Loops, int Rest>
void MixPairsRampThen(const int16_t* pairs, uint64_t p, uint64_t step, uint32_t* out, uint32_t m, int32_t left,
                      int32_t right, int32_t incLeft, int32_t incRight, uint32_t ramp) {
    Loops::template MixRampThen<false, Rest, true>(pairs, p, step, out, m, left, right, incLeft, incRight, ramp);
}

template <class Loops>
constexpr MixKernels PairKernelsOf() {
    return MixKernels{
        {MixPairs<Loops, KERNEL_WHOLE>, nullptr},
        {MixPairs<Loops, KERNEL_SETTLED>, nullptr},
        {MixPairs<Loops, KERNEL_RAMP>, nullptr},
        {MixPairs<Loops, KERNEL_LAW>, nullptr},
        {{MixPairsRampThen<Loops, KERNEL_WHOLE>, MixPairsRampThen<Loops, KERNEL_SETTLED>}, {nullptr, nullptr}},
    };
}

// Stage::Run<FullVolume>: at full master volume (32768, the default) the
// volume step gives the quotient back unchanged and is left out.
template <class Stage>
uint32_t FinalStageOf(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
    return masterVolume == 32768 ? Stage::template Run<true>(mix, destination, masterVolume)
                                 : Stage::template Run<false>(mix, destination, masterVolume);
}

}  // namespace

#endif
