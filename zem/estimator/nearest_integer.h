// Rounding of the estimator's doubles to integers: the shares and the stages' curve
// segments both round to nearest, ties to even, as std::nearbyint does in the default
// rounding mode, and both do it for every rank tried.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem {

// v rounded to the nearest integer, ties to even, for v within int range (callers
// clamp first; NaN must not reach it). On x86-64 one cvtsd2si, which rounds by the
// same default mode, instead of std::nearbyint's out-of-line library call.
inline std::int32_t nearestInteger(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return static_cast<std::int32_t>(std::nearbyint(v));
#endif
}

} // namespace zem
