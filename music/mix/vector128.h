// Pieces the 128-bit final stages share (level_sse2.cpp, level_sse41.cpp,
// and the AVX2 stage's last sums). Each level file includes them and compiles
// them for its own instruction set; their internal linkage keeps one file's
// copy from standing in for the other's.
#ifndef ORVALIS_MUSIC_VECTOR128_H
#define ORVALIS_MUSIC_VECTOR128_H

#include <emmintrin.h>

#include "engine.h"

namespace {

// The rounded division of the final stage, floor((n + 8160) / 16320) for the
// magnitudes n of a vector, is a multiply by 0x80808081 and a shift by 45
// (even and odd 32-bit lanes apart). These are the constants.
inline __m128i QuotientBias() { return _mm_set1_epi32(8160); }
inline __m128i QuotientReciprocal() { return _mm_set1_epi32(int32_t(0x80808081u)); }

// Eight 16-bit magnitudes q under the master volume: (q x volume) >> 15 from
// the high and low halves of the 16-bit product. At full volume (32768) that
// is q itself.
template <bool FullVolume>
inline __m128i ApplyMasterVolume(__m128i q, __m128i volume) {
    if (FullVolume) return q;
    __m128i low = _mm_mullo_epi16(q, volume);
    __m128i high = _mm_mulhi_epu16(q, volume);
    return _mm_or_si128(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
}

// The level sums: v holds left magnitudes in the low halves of its 32-bit
// lanes, right ones in the high halves.
inline void AddLevels(__m128i v, __m128i* left, __m128i* right) {
    *left = _mm_add_epi32(*left, _mm_and_si128(v, _mm_set1_epi32(0xFFFF)));
    *right = _mm_add_epi32(*right, _mm_srli_epi32(v, 16));
}

// The block's levels as the final stage returns them, from the sums.
inline uint32_t BlockLevels(__m128i left, __m128i right) {
    left = _mm_add_epi32(left, _mm_shuffle_epi32(left, 0x4E));
    right = _mm_add_epi32(right, _mm_shuffle_epi32(right, 0x4E));
    left = _mm_add_epi32(left, _mm_shuffle_epi32(left, 0xB1));
    right = _mm_add_epi32(right, _mm_shuffle_epi32(right, 0xB1));
    uint32_t leftSum = uint32_t(_mm_cvtsi128_si32(left));
    uint32_t rightSum = uint32_t(_mm_cvtsi128_si32(right));
    return (leftSum / MIX_FRAMES) * 65536u + rightSum / MIX_FRAMES;
}

// The 128-bit final stage, eight mix values a step; Signs gives the level's
// two steps: Magnitudes(a, b) the eight rounded quotients of |a| and |b|
// packed with saturation (the clamp to 32767), Signed(v, a, b) the samples
// with the mix values' signs put back.
template <class Signs, bool FullVolume>
uint32_t FinalStage128(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
    const __m128i volume = _mm_set1_epi16(int16_t(uint16_t(masterVolume)));
    __m128i left = _mm_setzero_si128();
    __m128i right = _mm_setzero_si128();
    for (uint32_t i = 0; i < 2 * MIX_FRAMES; i += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(mix + i);
        __m128i a = _mm_loadu_si128(at);
        __m128i b = _mm_loadu_si128(at + 1);
        _mm_storeu_si128(at, _mm_setzero_si128());
        _mm_storeu_si128(at + 1, _mm_setzero_si128());
        __m128i v = ApplyMasterVolume<FullVolume>(Signs::Magnitudes(a, b), volume);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), Signs::Signed(v, a, b));
        AddLevels(v, &left, &right);
    }
    return BlockLevels(left, right);
}

}  // namespace

#endif
