// Final stage with SSE2, eight mix values a step: the magnitude from the sign
// mask, the rounded division by 16320 as a multiply by 0x80808081 and a shift
// by 45 (even and odd lanes), the clamp to 32767 from the saturating pack, the
// master volume from the high and low halves of the 16-bit product.
#include "engine.h"
#include "mixkernel.h"

#if MIX_X86
#include "final_stage128.h"

namespace {

// floor((|s| + 8160) / 16320) for four values, and their sign masks.
inline __m128i Quotients(__m128i s, __m128i* sign) {
    const __m128i bias = _mm_set1_epi32(8160);
    const __m128i reciprocal = _mm_set1_epi32(int32_t(0x80808081u));
    const __m128i odd = _mm_set_epi32(-1, 0, -1, 0);
    *sign = _mm_srai_epi32(s, 31);
    __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(s, *sign), *sign), bias);
    __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, reciprocal), 45);
    __m128i high = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), reciprocal), 13);
    return _mm_or_si128(even, _mm_and_si128(high, odd));
}

template <bool FullVolume>
uint32_t FinalStageWith(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
    const __m128i volume = _mm_set1_epi16(int16_t(uint16_t(masterVolume)));
    __m128i left = _mm_setzero_si128();
    __m128i right = _mm_setzero_si128();
    for (uint32_t i = 0; i < 2 * MIX_FRAMES; i += 8) {
        __m128i signA, signB;
        __m128i* at = reinterpret_cast<__m128i*>(mix + i);
        __m128i qa = Quotients(_mm_loadu_si128(at), &signA);
        __m128i qb = Quotients(_mm_loadu_si128(at + 1), &signB);
        _mm_storeu_si128(at, _mm_setzero_si128());
        _mm_storeu_si128(at + 1, _mm_setzero_si128());
        __m128i sign = _mm_packs_epi32(signA, signB);
        __m128i v = ApplyMasterVolume<FullVolume>(_mm_packs_epi32(qa, qb), volume);
        __m128i out = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), out);
        AddLevels(v, &left, &right);
    }
    return BlockLevels(left, right);
}

}  // namespace

uint32_t FinalStageSse2(int32_t* mix, uint8_t* destination, uint32_t masterVolume) {
    return masterVolume == 32768 ? FinalStageWith<true>(mix, destination, masterVolume)
                                 : FinalStageWith<false>(mix, destination, masterVolume);
}

#endif
