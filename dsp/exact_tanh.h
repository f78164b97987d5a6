// Single-precision tanh, correctly rounded: the exact tanh of the float
// argument rounded to the nearest float. Built only from IEEE double
// arithmetic (no library calls, no contraction), so every build gives the
// same bits.
#pragma once

#include "float_bits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace exact_tanh_detail {

// expm1(t) for 0 <= t < 20: t = k ln2 + r with |r| <= ln2/2, then a degree-14
// Taylor polynomial, whose truncation error stays below 2^-56 of the result.
// The vector clippers (tanh_sse2.cpp, tanh_avx2.cpp) repeat these operations
// in this order, lanes at once, from these constants.
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01; // trailing zeros: k * kLn2Hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
// 1/14! down to 1/2!, in Horner's order.
constexpr double kExpm1Taylor[] = {1.0 / 87178291200.0,
                                   1.0 / 6227020800.0,
                                   1.0 / 479001600.0,
                                   1.0 / 39916800.0,
                                   1.0 / 3628800.0,
                                   1.0 / 362880.0,
                                   1.0 / 40320.0,
                                   1.0 / 5040.0,
                                   1.0 / 720.0,
                                   1.0 / 120.0,
                                   1.0 / 24.0,
                                   1.0 / 6.0,
                                   0.5};
// |x| from here on gives tanh rounded to 1: the bits of 10.0f.
constexpr uint32_t kSaturatedMagnitude = 0x41200000u;

inline double expm1Positive(double t) {
    const int k = static_cast<int>(t * kInvLn2 + 0.5);
    const double r = (t - k * kLn2Hi) - k * kLn2Lo;
    double p = kExpm1Taylor[0];
#pragma GCC unroll 16
    for (size_t i = 1; i < std::size(kExpm1Taylor); ++i) {
        p = p * r + kExpm1Taylor[i];
    }
    const double em1 = r + (r * r) * p; // expm1(r)
    if (k == 0) {
        return em1;
    }
    const double scale = doubleOf(static_cast<uint64_t>(1023 + k) << 52);
    return scale * em1 + (scale - 1.0);
}

// tanh(ax) for 0 <= ax < 10 in double, close enough to the exact value that
// rounding it to float is correct for every float argument (tanh_exhaustive
// checks them all against MPFR; its --ulps option measures this double's
// error).
inline double tanhNear(double ax) {
    const double e = expm1Positive(ax + ax);
    return e / (e + 2.0);
}

// Result magnitude bits for a non-NaN argument magnitude, before the exceptions.
inline uint32_t fastMagnitude(uint32_t mag) {
    if (mag >= kSaturatedMagnitude) {
        return 0x3f800000u;
    }
    return bitsOf(static_cast<float>(tanhNear(floatOf(mag))));
}

// Arguments whose double evaluation lands too near a rounding boundary between
// two floats, with their correctly rounded results (magnitudes; tanh is odd).
// None is needed: the exhaustive check finds no argument the fast path rounds
// wrongly, and prints the entries any change to the fast path would need.
struct Exception {
    uint32_t argument;
    uint32_t result;
};
inline constexpr std::array<Exception, 0> kExceptions{};

} // namespace exact_tanh_detail

inline float exactTanh(float x) {
    using namespace exact_tanh_detail;
    const uint32_t bits = bitsOf(x);
    const uint32_t sign = bits & 0x80000000u;
    const uint32_t mag = bits & 0x7fffffffu;
    if (mag > 0x7f800000u) {
        return x + x; // NaN stays NaN
    }
    uint32_t result = fastMagnitude(mag);
    for (const Exception& ex : kExceptions) {
        if (ex.argument == mag) {
            result = ex.result;
        }
    }
    return floatOf(result | sign);
}
