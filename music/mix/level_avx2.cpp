// The AVX2 level: the frame loops of lanes.h at 256 bits, eight frames
// (sixteen mix values) a step, and its final stage. The 64-bit position
// vectors hold frames 0 1 4 5 and 2 3 6 7: one shuffle of the two then gives
// every frame's index in order, without moves across the halves.
// For steps up to 2 each frame's pair (s0, s1) is picked by permutes from
// two 32-byte windows of the sample (at the group's lowest index and one
// after), blended by the parity of the frame's offset; larger steps gather.
// The last group of fewer than eight frames uses masked gathers and stores.
#include "engine.h"
#include "kernel_table.h"

#if MIX_X86
#include <immintrin.h>

#include "vector128.h"

namespace {

inline __m256i Indices(__m256i pa, __m256i pb) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(pa), _mm256_castsi256_ps(pb), 0xDD));
}

inline __m256i WindowPairsAt(const int16_t* data, __m256i offset, uint32_t base) {
    __m256i half = _mm256_srli_epi32(offset, 1);
    __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base));
    __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + base + 1));
    __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, half));
    __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, half));
    return _mm256_castps_si256(_mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(offset, 31))));
}

inline __m256i WindowPairs(const int16_t* data, __m256i idx, uint32_t base) {
    return WindowPairsAt(data, _mm256_sub_epi32(idx, _mm256_set1_epi32(int32_t(base))), base);
}

// Forward, the group's lowest index is its first frame's, lane 0: taken from
// the vector, no scalar position to keep.
inline __m256i ForwardWindowPairs(const int16_t* data, __m256i idx) {
    uint32_t base = uint32_t(_mm256_cvtsi256_si32(idx));
    return WindowPairsAt(data, _mm256_sub_epi32(idx, _mm256_broadcastd_epi32(_mm256_castsi256_si128(idx))), base);
}

inline void AddMasked(uint32_t* out, __m256i c, __m256i mask) {
    int* at = reinterpret_cast<int*>(out);
    _mm256_maskstore_epi32(at, mask, _mm256_add_epi32(_mm256_maskload_epi32(at, mask), c));
}

struct Lanes256 {
    typedef __m256i V;
    static const uint32_t FRAMES = 8;
    static V Set1(int32_t v) { return _mm256_set1_epi32(v); }
    static V Set1x16(int16_t v) { return _mm256_set1_epi16(v); }
    static V Set1x64(int64_t v) { return _mm256_set1_epi64x(v); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V Load(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }
    static void Store(void* at, V v) { _mm256_storeu_si256(static_cast<__m256i*>(at), v); }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    // Truncated quotients by 255 of 0 <= a < 2^31 (lanes.h).
    static V Quotient255(V a) {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(QUOTIENT_FACTOR)));
    }
    static V Add64(V a, V b) { return _mm256_add_epi64(a, b); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V Abs(V v) { return _mm256_abs_epi32(v); }
    static V MulLo(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V MulLo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V MulHiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V MulEpi32(V a, V b) { return _mm256_mul_epi32(a, b); }
    static V Madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V UnpackLo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V UnpackHi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V OddWords(V a, V b) { return Indices(a, b); }
    static V Greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static V Min(V a, V b) { return _mm256_min_epi32(a, b); }
    template <int N> static V Slli16(V v) { return _mm256_slli_epi16(v, N); }
    template <int N> static V Srli16(V v) { return _mm256_srli_epi16(v, N); }
    template <int N> static V Srli32(V v) { return _mm256_srli_epi32(v, N); }
    template <int N> static V Slli32(V v) { return _mm256_slli_epi32(v, N); }
    template <int N> static V Srai32(V v) { return _mm256_srai_epi32(v, N); }
    static V FrameOrder() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    // Frames 0 1 4 5 in pa, 2 3 6 7 in pb.
    static void StartPositions(uint64_t p, uint64_t s1, V* pa, V* pb) {
        *pa = _mm256_set_epi64x(int64_t(p + 5 * s1), int64_t(p + 4 * s1), int64_t(p + s1), int64_t(p));
        *pb = _mm256_add_epi64(*pa, _mm256_set1_epi64x(int64_t(2 * s1)));
    }
    // Windows from the group's lowest index; larger steps gather (the last
    // group only its live lanes).
    template <bool Backward, bool Window, bool Tail>
    static V Pairs(const int16_t* data, V idx, uint64_t last, uint64_t, V live) {
        const int* words = reinterpret_cast<const int*>(data);
        if (!Window) return Tail ? _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), words, idx, live, 2)
                                 : _mm256_i32gather_epi32(words, idx, 2);
        return Backward ? WindowPairs(data, idx, uint32_t(last >> 32)) : ForwardWindowPairs(data, idx);
    }
    static void AddTo(uint32_t* out, V c) {
        __m256i* at = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), c));
    }
    // The first n (1..7) frames of a group.
    static void AddLive(uint32_t* out, V c, uint32_t n) {
        AddMasked(out, c, _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(n)), FrameOrder()));
    }
    // The halves' sums (each as a 128-bit stage's), then their reduction.
    static uint32_t BlockLevels(V sums) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        _mm256_zeroupper();
        return BlockLevels128(s);
    }
};

// The SSE4.1 stage's steps at twice the width: the packs work within each
// half, which then holds four frames' left samples and their right ones, and
// one byte shuffle per half interleaves them.
struct Avx2Signs {
    static __m256i Magnitudes(__m256i a, __m256i b) {
        return _mm256_packs_epi32(Quotients<Lanes256>(a), Quotients<Lanes256>(b));
    }
    static __m256i Signed(__m256i v, __m256i a, __m256i b) {
        const __m256i order = _mm256_broadcastsi128_si256(SideBySide());
        return _mm256_shuffle_epi8(_mm256_sign_epi16(v, _mm256_packs_epi32(a, b)), order);
    }
};

// The same loops reading a loop copy's pairs (forward, steps up to 1): the
// group's eight frames lie within eight pairs of the first one's, and one
// permute picks them.
struct Lanes256Pairs : Lanes256 {
    template <bool Backward, bool Window, bool Tail>
    static V Pairs(const int16_t* data, V idx, uint64_t, uint64_t, V) {
        const int* pairs = reinterpret_cast<const int*>(data);
        uint32_t base = uint32_t(_mm256_cvtsi256_si32(idx));
        __m256i offset = _mm256_sub_epi32(idx, _mm256_broadcastd_epi32(_mm256_castsi256_si128(idx)));
        return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + base)), offset);
    }
};

constexpr MixKernels avx2Kernels = KernelsOf<LoopsOf<Lanes256>>();
constexpr MixKernels avx2PairKernels = PairKernelsOf<LoopsOf<Lanes256Pairs>>();

}  // namespace

extern const MixLevelRecord avx2Level = {MIX_AVX2, "AVX2", &avx2Kernels, FinalStageOf<StageOf<Lanes256, Avx2Signs>>,
                                       &avx2PairKernels};

#endif
