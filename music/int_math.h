// Integer steps the engine's arithmetic shares: limits and floor shifts,
// each in one form so that every caller rounds and clamps alike.
#ifndef ORVALIS_MUSIC_INT_MATH_H
#define ORVALIS_MUSIC_INT_MATH_H

#include <stdint.h>

// v limited to lo..hi.
inline int32_t ClampInt(int64_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : int32_t(v));
}

// v limited to the 32-bit range. Slides and retriggers accumulate without
// bound (a looping song keeps its channel state), so their sums stop at the
// limits instead of overflowing; values a module reaches in practice are far
// inside them, and the voice update clamps what it derives.
inline int32_t Saturate32(int64_t v) { return ClampInt(v, INT32_MIN, INT32_MAX); }

// floor(v / 2^s) for a signed value (the shift of a negative number is
// arithmetic with every compiler the program is built with).
inline int64_t FloorShift(int64_t v, int s) { return v >> s; }

// floor(v / d) for d > 0.
inline int64_t FloorDivide(int64_t v, int64_t d) {
    int64_t q = v / d;
    return (v % d != 0 && v < 0) ? q - 1 : q;
}

#endif
