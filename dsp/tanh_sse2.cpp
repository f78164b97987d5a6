// The clipper's tanh on SSE2: two doubles per vector, four floats per vector
// of floats, eight floats a step.
#include "tanh_simd_common.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

// SSE2_INLINE: the pieces of a step, always inlined into the loops. SSE2_LOOP: the
// pass loops start on a cache line, since where the linker happened to put
// them moved their speed by a tenth on Zen 3.
#define SSE2_INLINE inline __attribute__((always_inline))
#define SSE2_LOOP __attribute__((aligned(64)))

namespace tanh_simd {
namespace {

// True when every lane is below kTiny in magnitude (NaN is not).
SSE2_INLINE bool allTiny(__m128 x) {
    const __m128 tiny = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(kTiny));
    return _mm_movemask_ps(tiny) == 0xf;
}

// The split x = k/16 + b of four floats clamped to -10..10, done in float:
// 16x is exact, and so is b, a multiple of x's ulp below 1/32 in magnitude.
// k/16 comes from the integer k, whose zero is +0: b = -0 - 0 keeps the sign
// of x = -0.
SSE2_INLINE __m128 splitSixteenths(__m128 xc, __m128i* k) {
    *k = _mm_cvtps_epi32(_mm_mul_ps(xc, _mm_set1_ps(16.0f)));
    return _mm_sub_ps(xc, _mm_mul_ps(_mm_cvtepi32_ps(*k), _mm_set1_ps(0.0625f)));
}

// tanh(k/16) for the four 32-bit lanes of k (-160..160), into two pairs, by
// plain loads with two lanes moved out at a time: on Zen 3 much faster than a
// gather. The arithmetic shift leaves the upper lane of a pair sign-extended.
SSE2_INLINE void lookupPairs(__m128i k, __m128d* lo, __m128d* hi) {
    const double* table = kTanhSixteenths + 160;
    const int64_t k01 = _mm_cvtsi128_si64(k);
    const int64_t k23 = _mm_cvtsi128_si64(_mm_unpackhi_epi64(k, k));
    *lo = _mm_setr_pd(table[static_cast<int32_t>(k01)], table[k01 >> 32]);
    *hi = _mm_setr_pd(table[static_cast<int32_t>(k23)], table[k23 >> 32]);
}

// tanh(k/16 + b) in double, from the table's T = tanh(k/16) and b.
SSE2_INLINE __m128d joinTableValue(__m128d T, __m128d b) {
    const __m128d b2 = _mm_mul_pd(b, b);
    const __m128d q = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kA2), b2), _mm_set1_pd(kA1));
    const __m128d t = _mm_mul_pd(b, _mm_add_pd(_mm_mul_pd(b2, q), _mm_set1_pd(kA0))); // keeps -0
    return _mm_div_pd(_mm_add_pd(T, t), _mm_add_pd(_mm_mul_pd(T, t), _mm_set1_pd(1.0)));
}

// The lanes near a boundary, all ones, from the low 32 bits of each lane's
// double: they hold the 29 bits below float precision.
SSE2_INLINE __m128i nearBoundary(__m128 lowWords) {
    const __m128i low =
        _mm_add_epi32(_mm_castps_si128(lowWords), _mm_set1_epi32(kSlack - kHalfway));
    return _mm_cmpeq_epi32(_mm_and_si128(low, _mm_set1_epi32(kNearMask)), _mm_setzero_si128());
}

// tanh of four floats in double, lanes 0 and 1 in lo, 2 and 3 in hi.
SSE2_INLINE void tanh4Doubles(__m128 x, __m128d* lo, __m128d* hi) {
    const __m128 xc = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(10.0f)), _mm_set1_ps(-10.0f));
    __m128i k;
    const __m128 b = splitSixteenths(xc, &k);
    __m128d Tlo;
    __m128d Thi;
    lookupPairs(k, &Tlo, &Thi);
    *lo = joinTableValue(Tlo, _mm_cvtps_pd(b));
    *hi = joinTableValue(Thi, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
}

// Those doubles rounded to floats into out; `near` gets all ones in the lanes
// that need the exact evaluation.
SSE2_INLINE void roundDoubles(__m128d lo, __m128d hi, float* out, __m128i* near) {
    *near =
        nearBoundary(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}

// exact_tanh_detail::tanhNear on N vectors of two lanes, 0 <= ax < 10: its
// operations in its order, so its bits. The N chains go side by side,
// operation by operation: each is long and narrow, and only several at once
// keep the processor busy. Lanes outside that range give garbage, for the
// caller to replace.
template <int N> SSE2_INLINE void exactNear(__m128d (&v)[N]) {
    using namespace exact_tanh_detail;
    __m128d r[N];
    __m128d kd[N];
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m128d t = _mm_add_pd(v[c], v[c]);
        kd[c] = _mm_cvtepi32_pd(
            _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(t, _mm_set1_pd(kInvLn2)), _mm_set1_pd(0.5))));
        r[c] = _mm_sub_pd(_mm_sub_pd(t, _mm_mul_pd(kd[c], _mm_set1_pd(kLn2Hi))),
                          _mm_mul_pd(kd[c], _mm_set1_pd(kLn2Lo)));
    }
    __m128d p[N];
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        p[c] = _mm_set1_pd(kExpm1Taylor[0]);
    }
    for (size_t i = 1; i < std::size(kExpm1Taylor); ++i) {
#pragma GCC unroll 16
        for (int c = 0; c < N; ++c) {
            p[c] = _mm_add_pd(_mm_mul_pd(p[c], r[c]), _mm_set1_pd(kExpm1Taylor[i]));
        }
    }
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m128d em1 = _mm_add_pd(r[c], _mm_mul_pd(_mm_mul_pd(r[c], r[c]), p[c]));
        // 2^k from k, a small whole number held exactly in kd.
        const __m128i k64 =
            _mm_unpacklo_epi32(_mm_cvttpd_epi32(kd[c]), _mm_setzero_si128()); // k >= 0 here
        const __m128d scale =
            _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(k64, _mm_set1_epi64x(1023)), 52));
        const __m128d scaled =
            _mm_add_pd(_mm_mul_pd(scale, em1), _mm_sub_pd(scale, _mm_set1_pd(1.0)));
        const __m128d k0 = _mm_cmpeq_pd(kd[c], _mm_setzero_pd());
        const __m128d e = _mm_or_pd(_mm_and_pd(k0, em1), _mm_andnot_pd(k0, scaled));
        v[c] = _mm_div_pd(e, _mm_add_pd(e, _mm_set1_pd(2.0)));
    }
}

// The clipper on N vectors of four floats: exactTanh's bits, NaN giving 0.
template <int N> SSE2_INLINE void exactFloats(const __m128 (&x)[N], __m128 (&y)[N]) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128d d[2 * N];
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m128 ax = _mm_andnot_ps(sign, x[c]);
        d[2 * c] = _mm_cvtps_pd(ax);
        d[2 * c + 1] = _mm_cvtps_pd(_mm_movehl_ps(ax, ax));
    }
    exactNear(d);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m128 ax = _mm_andnot_ps(sign, x[c]);
        const __m128 t = _mm_movelh_ps(_mm_cvtpd_ps(d[2 * c]), _mm_cvtpd_ps(d[2 * c + 1]));
        const __m128 saturated = _mm_cmpge_ps(ax, _mm_set1_ps(10.0f));
        const __m128 magnitude =
            _mm_or_ps(_mm_and_ps(saturated, _mm_set1_ps(1.0f)), _mm_andnot_ps(saturated, t));
        const __m128 withSign = _mm_or_ps(magnitude, _mm_and_ps(sign, x[c]));
        y[c] = _mm_andnot_ps(_mm_cmpunord_ps(x[c], x[c]), withSign);
    }
}

// The steps starting at in + starts[0..count-1], eight floats each, through
// exactFloats into out: two steps at a time, so eight chains run side by side.
SSE2_INLINE void exactSteps(const float* in, float* out, const int* starts, int count) {
    int j = 0;
    for (; j + 2 <= count; j += 2) {
        const int a = starts[j];
        const int b = starts[j + 1];
        const __m128 x[4] = {_mm_loadu_ps(in + a), _mm_loadu_ps(in + a + 4), _mm_loadu_ps(in + b),
                             _mm_loadu_ps(in + b + 4)};
        __m128 y[4];
        exactFloats(x, y);
        _mm_storeu_ps(out + a, y[0]);
        _mm_storeu_ps(out + a + 4, y[1]);
        _mm_storeu_ps(out + b, y[2]);
        _mm_storeu_ps(out + b + 4, y[3]);
    }
    if (j < count) {
        const int a = starts[j];
        const __m128 x[2] = {_mm_loadu_ps(in + a), _mm_loadu_ps(in + a + 4)};
        __m128 y[2];
        exactFloats(x, y);
        _mm_storeu_ps(out + a, y[0]);
        _mm_storeu_ps(out + a + 4, y[1]);
    }
}

// The doubles of n floats, eight a step. A quiet step leaves its own floats
// in double, which round back to themselves and are never near a boundary.
SSE2_LOOP void evaluatePass(const float* in, double* wait, int n) {
    for (int i = 0; i < n; i += 8) {
        const __m128 x0 = _mm_loadu_ps(in + i);
        const __m128 x1 = _mm_loadu_ps(in + i + 4);
        __m128d d0;
        __m128d d1;
        __m128d d2;
        __m128d d3;
        // Both are tiny when their bitwise or is, whose magnitude is at
        // least that of either.
        if (__builtin_expect(allTiny(_mm_or_ps(x0, x1)), 0)) {
            d0 = _mm_cvtps_pd(x0);
            d1 = _mm_cvtps_pd(_mm_movehl_ps(x0, x0));
            d2 = _mm_cvtps_pd(x1);
            d3 = _mm_cvtps_pd(_mm_movehl_ps(x1, x1));
        } else {
            tanh4Doubles(x0, &d0, &d1);
            tanh4Doubles(x1, &d2, &d3);
        }
        _mm_storeu_pd(wait + i, d0);
        _mm_storeu_pd(wait + i + 2, d1);
        _mm_storeu_pd(wait + i + 4, d2);
        _mm_storeu_pd(wait + i + 6, d3);
    }
}

// Those doubles rounded to floats into out. A step with a lane near a
// boundary, or NaN, is evaluated again exactly, all its lanes, once the loop is
// done: whether it has one is asked of all its masks at once.
SSE2_LOOP void roundChannel(const float* in, const double* wait, float* out, int n) {
    int exact[kPassFrames / 8];
    int count = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i near0;
        __m128i near1;
        roundDoubles(_mm_loadu_pd(wait + i), _mm_loadu_pd(wait + i + 2), out + i, &near0);
        roundDoubles(_mm_loadu_pd(wait + i + 4), _mm_loadu_pd(wait + i + 6), out + i + 4, &near1);
        const __m128 x0 = _mm_loadu_ps(in + i);
        const __m128 x1 = _mm_loadu_ps(in + i + 4);
        const __m128 any =
            _mm_or_ps(_mm_castsi128_ps(_mm_or_si128(near0, near1)), _mm_cmpunord_ps(x0, x1));
        if (__builtin_expect(_mm_movemask_ps(any) != 0, 0)) {
            exact[count++] = i;
        }
    }
    exactSteps(in, out, exact, count);
    if (i < n) {
        __m128i near;
        roundDoubles(_mm_loadu_pd(wait + i), _mm_loadu_pd(wait + i + 2), out + i, &near);
        const __m128 x[1] = {_mm_loadu_ps(in + i)};
        const __m128 any = _mm_or_ps(_mm_castsi128_ps(near), _mm_cmpunord_ps(x[0], x[0]));
        if (_mm_movemask_ps(any) != 0) {
            __m128 y[1];
            exactFloats(x, y);
            _mm_storeu_ps(out + i, y[0]);
        }
    }
}

} // namespace

void clipSse2(const float* in, float* out0, float* out1, int n) {
    alignas(16) double wait[2 * kPassFrames];
    evaluatePass(in, wait, 2 * n);
    roundChannel(in, wait, out0, n);
    roundChannel(in + n, wait + n, out1, n);
}

} // namespace tanh_simd
