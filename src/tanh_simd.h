// exactTanh on whole vectors, for SSE2 (every x86-64 processor) and for
// AVX2 with FMA. Each lane evaluates tanh in double to about 2^-45, which is
// enough to round it to float correctly unless the double lies near a
// rounding boundary between two floats; such lanes (about one in 30000) are
// flagged and recomputed by the scalar exactTanh. The results are therefore
// the same bits on every path.
#pragma once

#include "exact_tanh.h"

#include <immintrin.h>

#include <cstdint>

namespace tanh_simd {

constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kRound = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
constexpr double kLn2 = 0.6931471805599453;   // for a fused k * ln2, exact enough alone
// (expm1(r) - r) / r^2 for |r| <= ln2/2: the degree-9 Taylor polynomial
// economised to degree 7 on that interval (Chebyshev), within 2^-42 of
// expm1(r) overall.
constexpr double kC[] = {2.7625023754491588e-06, 2.4867787286970653e-05, 0.00019841208849684085,
                         0.0013888839192041235,  0.00833333335368305,    0.041666666786051666,
                         0.16666666666648336,    0.49999999999955186};
// A lane is near a boundary when its double's 29 bits below float precision
// lie within this many double ulps of the half-way pattern; the evaluation
// error is below 2^11 ulps.
constexpr int64_t kSlack = int64_t{1} << 15;
constexpr int64_t kHalfway = int64_t{1} << 28;
constexpr int64_t kLowMask = (int64_t{1} << 29) - 1;

// ---- SSE2: two doubles per vector, four floats per step ----

#define TANH_SIMD_INLINE inline __attribute__((always_inline))
#define TANH_SIMD_AVX2 __attribute__((target("avx2,fma")))

// tanh(t / 2) in double for 0 <= t <= 20.
TANH_SIMD_INLINE __m128d tanhHalf(__m128d t) {
    const __m128d kr = _mm_add_pd(_mm_mul_pd(t, _mm_set1_pd(kInvLn2)), _mm_set1_pd(kRound));
    const __m128d k = _mm_sub_pd(kr, _mm_set1_pd(kRound));
    __m128d r = _mm_sub_pd(t, _mm_mul_pd(k, _mm_set1_pd(kLn2Hi)));
    r = _mm_sub_pd(r, _mm_mul_pd(k, _mm_set1_pd(kLn2Lo)));
    __m128d p = _mm_set1_pd(kC[0]);
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[1]));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[2]));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[3]));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[4]));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[5]));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[6]));
    p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(kC[7]));
    const __m128d em1 = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(r, r), p), r);
    // 2^k: k sits in the low bits of kr, and the shift drops the rest.
    const __m128d scale = _mm_castsi128_pd(
        _mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(kr), _mm_set1_epi64x(1023)), 52));
    const __m128d e = _mm_add_pd(_mm_mul_pd(scale, em1), _mm_sub_pd(scale, _mm_set1_pd(1.0)));
    return _mm_div_pd(e, _mm_add_pd(e, _mm_set1_pd(2.0)));
}

// Bit 0 and bit 2 of the float movemask say which of the two lanes is near a boundary.
TANH_SIMD_INLINE int nearBoundary(__m128d y) {
    const __m128i low =
        _mm_and_si128(_mm_add_epi64(_mm_castpd_si128(y), _mm_set1_epi64x(kSlack - kHalfway)),
                      _mm_set1_epi64x(kLowMask));
    const __m128i far = _mm_cmpgt_epi32(low, _mm_set1_epi64x(2 * kSlack - 1));
    return ~_mm_movemask_ps(_mm_castsi128_ps(far)) & 0x5;
}

// tanh of four floats, except that NaN lanes come out as +-1; lanes set in
// *recompute need the scalar exactTanh. Magnitudes are clamped to 10, from
// where tanh rounds to 1.
TANH_SIMD_INLINE __m128 tanh4(__m128 x, int* recompute) {
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_min_ps(_mm_andnot_ps(signMask, x), _mm_set1_ps(10.0f));
    const __m128 t = _mm_add_ps(ax, ax); // exact
    const __m128d lo = tanhHalf(_mm_cvtps_pd(t));
    const __m128d hi = tanhHalf(_mm_cvtps_pd(_mm_movehl_ps(t, t)));
    // Lane bits 0, 2 (low pair) and 4, 6 (high pair), packed into 0..3.
    const int near = nearBoundary(lo) | (nearBoundary(hi) << 4);
    *recompute = (near & 1) | ((near >> 1) & 2) | ((near >> 2) & 4) | ((near >> 3) & 8);
    const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    return _mm_or_ps(y, _mm_and_ps(signMask, x));
}

// ---- AVX2 with FMA: four doubles per vector, eight floats per step ----

TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256d tanhHalf(__m256d t) {
    const __m256d kr = _mm256_fmadd_pd(t, _mm256_set1_pd(kInvLn2), _mm256_set1_pd(kRound));
    const __m256d k = _mm256_sub_pd(kr, _mm256_set1_pd(kRound));
    const __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2), t);
    __m256d p = _mm256_set1_pd(kC[0]);
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[1]));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[2]));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[3]));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[4]));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[5]));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[6]));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kC[7]));
    const __m256d em1 = _mm256_fmadd_pd(_mm256_mul_pd(r, r), p, r);
    const __m256d scale = _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(kr), _mm256_set1_epi64x(1023)), 52));
    const __m256d e = _mm256_fmadd_pd(scale, em1, _mm256_sub_pd(scale, _mm256_set1_pd(1.0)));
    return _mm256_div_pd(e, _mm256_add_pd(e, _mm256_set1_pd(2.0)));
}

TANH_SIMD_AVX2 TANH_SIMD_INLINE int nearBoundary(__m256d y) {
    const __m256i low = _mm256_and_si256(
        _mm256_add_epi64(_mm256_castpd_si256(y), _mm256_set1_epi64x(kSlack - kHalfway)),
        _mm256_set1_epi64x(kLowMask));
    const __m256i far = _mm256_cmpgt_epi64(low, _mm256_set1_epi64x(2 * kSlack - 1));
    return ~_mm256_movemask_pd(_mm256_castsi256_pd(far)) & 0xf;
}

// tanh of eight floats, as tanh4.
TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256 tanh8(__m256 x, int* recompute) {
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_min_ps(_mm256_andnot_ps(signMask, x), _mm256_set1_ps(10.0f));
    const __m256 t = _mm256_add_ps(ax, ax); // exact
    const __m256d lo = tanhHalf(_mm256_cvtps_pd(_mm256_castps256_ps128(t)));
    const __m256d hi = tanhHalf(_mm256_cvtps_pd(_mm256_extractf128_ps(t, 1)));
    *recompute = nearBoundary(lo) | (nearBoundary(hi) << 4);
    const __m256 y = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
    return _mm256_or_ps(y, _mm256_and_ps(signMask, x));
}

// ---- whole blocks, for the exhaustive check of every path ----

inline void fixLanes(const float* in, float* out, int lanes) {
    while (lanes != 0) {
        const int lane = __builtin_ctz(static_cast<unsigned>(lanes));
        lanes &= lanes - 1;
        out[lane] = exactTanh(in[lane]);
    }
}

inline void tanhBlockSse2(const float* in, float* out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        int recompute;
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128 nan = _mm_cmpunord_ps(x, x);
        const __m128 y = tanh4(x, &recompute);
        _mm_storeu_ps(out + i, _mm_or_ps(_mm_and_ps(nan, x), _mm_andnot_ps(nan, y)));
        fixLanes(in + i, out + i, recompute);
    }
    for (; i < n; ++i) {
        out[i] = exactTanh(in[i]);
    }
}

TANH_SIMD_AVX2 inline void tanhBlockAvx2(const float* in, float* out, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        int recompute;
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 y = tanh8(x, &recompute);
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q)));
        fixLanes(in + i, out + i, recompute);
    }
    for (; i < n; ++i) {
        out[i] = exactTanh(in[i]);
    }
}

} // namespace tanh_simd
