// The SSE4.1 level: the frame loops of lanes.h at 128 bits, four frames a
// step, and its final stage. For steps up to 2 the four pairs come from one
// 16-byte window of the sample by a byte shuffle, else from four loads.
#include <string.h>

#include "engine.h"
#include "kernel_table.h"

#if MIX_X86
#include <smmintrin.h>

#include "vector128.h"

namespace {

inline __m128i Word(const int16_t* at) {
    int32_t w;
    memcpy(&w, at, sizeof(w));
    return _mm_cvtsi32_si128(w);
}

// The pairs of four frames at offsets 0..7 from base: bytes 2o .. 2o + 3 of
// the window.
inline __m128i WindowPairs(const int16_t* data, __m128i offset, uint32_t base) {
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m128i bytes = _mm_set1_epi32(0x03020100);
    __m128i control = _mm_add_epi8(_mm_shuffle_epi8(_mm_add_epi32(offset, offset), spread), bytes);
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
    return _mm_shuffle_epi8(w, control);
}

// Forward, the group's lowest index is its first frame's, lane 0.
inline __m128i ForwardWindowPairs(const int16_t* data, __m128i idx) {
    uint32_t base = uint32_t(_mm_cvtsi128_si32(idx));
    return WindowPairs(data, _mm_sub_epi32(idx, _mm_shuffle_epi32(idx, 0)), base);
}

// The pairs of the four frames whose indices are idx; base is the lowest
// index of the frames mixed (window) or a frame that may be read (else:
// lanes outside live are read at base instead).
inline __m128i PairsAt(const int16_t* data, __m128i idx, uint32_t base, bool window, __m128i live) {
    if (window) return WindowPairs(data, _mm_sub_epi32(idx, _mm_set1_epi32(int32_t(base))), base);
    idx = _mm_blendv_epi8(_mm_set1_epi32(int32_t(base)), idx, live);
    __m128i w = Word(data + uint32_t(_mm_cvtsi128_si32(idx)));
    w = _mm_insert_epi32(w, _mm_cvtsi128_si32(Word(data + uint32_t(_mm_extract_epi32(idx, 1)))), 1);
    w = _mm_insert_epi32(w, _mm_cvtsi128_si32(Word(data + uint32_t(_mm_extract_epi32(idx, 2)))), 2);
    w = _mm_insert_epi32(w, _mm_cvtsi128_si32(Word(data + uint32_t(_mm_extract_epi32(idx, 3)))), 3);
    return w;
}

inline void AddTo128(uint32_t* out, __m128i c) {
    __m128i* at = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), c));
}

inline void AddPair(uint32_t* out, __m128i c) {
    __m128i* at = reinterpret_cast<__m128i*>(out);
    _mm_storel_epi64(at, _mm_add_epi32(_mm_loadl_epi64(at), c));
}

struct Sse41Lanes : Lanes128 {
    static V Abs(V v) { return _mm_abs_epi32(v); }
    static V MulLo(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V MulEpi32(V a, V b) { return _mm_mul_epi32(a, b); }
    static V UnpackLo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V UnpackHi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    // The odd 32-bit words of a, then those of b: the high words of four 64-bit lanes.
    static V OddWords(V a, V b) {
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0xDD));
    }
    static V Greater(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static V Min(V a, V b) { return _mm_min_epi32(a, b); }
    static V Set1x64(int64_t v) { return _mm_set1_epi64x(v); }
    static V Add64(V a, V b) { return _mm_add_epi64(a, b); }
    static V FrameOrder() { return _mm_setr_epi32(0, 1, 2, 3); }
    // Frames 0, 1 in pa, 2, 3 in pb.
    static void StartPositions(uint64_t p, uint64_t s1, V* pa, V* pb) {
        *pa = _mm_set_epi64x(int64_t(p + s1), int64_t(p));
        *pb = _mm_set_epi64x(int64_t(p + 3 * s1), int64_t(p + 2 * s1));
    }
    template <bool Backward, bool Window, bool Tail>
    static V Pairs(const int16_t* data, V idx, uint64_t last, uint64_t first, V live) {
        if (Window && !Backward) return ForwardWindowPairs(data, idx);
        return PairsAt(data, idx, uint32_t((Window ? last : first) >> 32), Window, live);
    }
    static void AddTo(uint32_t* out, V c) { AddTo128(out, c); }
    // The first n (1..3) frames of a group.
    static void AddLive(uint32_t* out, V c, uint32_t n) {
        if (n == 1) {
            out[0] += uint32_t(_mm_cvtsi128_si32(c));
            return;
        }
        AddPair(out, c);
        if (n == 3) out[2] += uint32_t(_mm_extract_epi32(c, 2));
    }
};

// The sign comes back from the mix values packed with saturation, which keeps
// each one's sign and zero: psignw negates, keeps or (where the value was 0,
// and so is the sample) zeroes. A byte shuffle then puts each frame's left
// and right samples side by side.
struct Sse41Signs {
    static __m128i Magnitudes(__m128i a, __m128i b) {
        return _mm_packs_epi32(Quotients<Sse41Lanes>(a), Quotients<Sse41Lanes>(b));
    }
    static __m128i Signed(__m128i v, __m128i a, __m128i b) {
        return _mm_shuffle_epi8(_mm_sign_epi16(v, _mm_packs_epi32(a, b)), SideBySide());
    }
};

constexpr MixKernels sse41Kernels = KernelsOf<LoopsOf<Sse41Lanes>>();

}  // namespace

extern const MixLevelRecord sse41Level = {MIX_SSE41, "SSE4.1", &sse41Kernels, FinalStageOf<StageOf<Sse41Lanes, Sse41Signs>>, nullptr};

#endif
