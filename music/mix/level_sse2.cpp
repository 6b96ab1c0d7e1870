// The SSE2 level: a final stage only (the frame loops are the portable ones).
// The magnitude from the sign mask, the rounded division as lanes.h does it,
// the clamp to 32767 from the saturating pack, the master volume from the
// high and low halves of the 16-bit product.
#include "engine.h"
#include "kernel_table.h"

#if MIX_X86
#include "vector128.h"

namespace {

struct Sse2Signs {
    // floor((|s| + 8160) / 16320) for four values, without SSE2's missing
    // absolute value: the magnitude from the sign mask.
    static __m128i Quotients(__m128i s) {
        __m128i sign = _mm_srai_epi32(s, 31);
        return Lanes128::Quotient255(Dividends<Lanes128>(_mm_sub_epi32(_mm_xor_si128(s, sign), sign)));
    }
    static __m128i Magnitudes(__m128i a, __m128i b) { return _mm_packs_epi32(Quotients(a), Quotients(b)); }
    // The sign masks, packed, negate where they are set; the four left
    // samples are then unpacked with the four right ones.
    static __m128i Signed(__m128i v, __m128i a, __m128i b) {
        __m128i sign = _mm_packs_epi32(_mm_srai_epi32(a, 31), _mm_srai_epi32(b, 31));
        __m128i s = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        return _mm_unpacklo_epi16(s, _mm_unpackhi_epi64(s, s));
    }
};

}  // namespace

extern const MixLevelRecord sse2Level = {MIX_SSE2, "SSE2", &portableKernels, FinalStageOf<StageOf<Lanes128, Sse2Signs>>, nullptr};

#endif
