// exactTanh on whole vectors, for SSE2 (every x86-64 processor) and for
// AVX2 with FMA. Each lane evaluates tanh in double to about 2^-45, which is
// enough to round it to float correctly unless the double lies near a
// rounding boundary between two floats; such lanes (about one in 8000) are
// flagged and recomputed by the scalar exactTanh. The results are therefore
// the same bits on every path.
//
// x = k/8 + b with |b| <= 1/16, and tanh x = (T + t) / (1 + T t), where
// T = tanh(k/8) comes from a table and t = tanh(b) from its odd Taylor
// polynomial, whose first omitted term is below 2^-46 of t.
#pragma once

#include "exact_tanh.h"

#include <immintrin.h>

#include <cstdint>

namespace tanh_simd {

// Adding it rounds to an integer k and leaves k + 80 in the low bits: 1.5 * 2^52 + 80.
constexpr double kRound = 6755399441055824.0;
// tanh(k/8) for k = -80..80, printed to 17 digits from the double tanh; the
// arguments are clamped to -10..10, from where tanh rounds to +-1. tanh(0) is
// stored as -0, so that T + t keeps the sign of t, and of a zero argument.
alignas(64) inline constexpr double kTanhEighths[161] = {
    -0.9999999958776927,  -0.9999999947068527,  -0.9999999932034643,
    -0.9999999912730755,  -0.9999999887944072,  -0.9999999856117341,
    -0.9999999815251008,  -0.9999999762777599,  -0.999999969540041,
    -0.9999999608886386,  -0.9999999497800182,  -0.9999999355162673,
    -0.999999917201249,   -0.9999998936843005,  -0.9999998634879418,
    -0.999999824715051,   -0.9999997749296758,  -0.9999997110039925,
    -0.9999996289217963,  -0.99999952352618,    -0.9999993881955461,
    -0.9999992144275994,  -0.9999989913051835,  -0.9999987048104035,
    -0.9999983369439447,  -0.9999978645942599,  -0.9999972580855863,
    -0.9999964793135733,  -0.9999954793514042,  -0.9999941953760296,
    -0.9999925467214317,  -0.9999904298110103,  -0.9999877116507956,
    -0.9999842214748275,  -0.9999797400180382,  -0.9999739857430671,
    -0.9999665971563038,  -0.9999571101031581,  -0.9999449286177708,
    -0.9999292874985165,  -0.9999092042625951,  -0.9998834174686777,
    -0.9998503075449787,  -0.9998077951690011,  -0.9997532108480275,
    -0.9996831275617949,  -0.9995931460438896,  -0.9994776193618086,
    -0.999329299739067,   -0.9991388858373508,  -0.9988944427261528,
    -0.9985806592017988,  -0.9981778976111987,  -0.997660979469889,
    -0.996997635486526,   -0.996146530673345,   -0.9950547536867305,
    -0.9936546343150297,  -0.9918597245682077,  -0.9895597486128832,
    -0.9866142981514303,  -0.982845029172576,   -0.9780261147388136,
    -0.971872745913509,   -0.9640275800758169,  -0.9540452601799487,
    -0.9413755384972874,  -0.925346225311741,   -0.9051482536448664,
    -0.8798266996519848,  -0.8482836399575129,  -0.809301070201781,
    -0.7615941559557649,  -0.7039056039366212,  -0.6351489523872873,
    -0.5545997223493823,  -0.46211715726000974, -0.35835739835078595,
    -0.24491866240370913, -0.1243530017715962,  -0.0,
    0.1243530017715962,   0.24491866240370913,  0.35835739835078595,
    0.46211715726000974,  0.5545997223493823,   0.6351489523872873,
    0.7039056039366212,   0.7615941559557649,   0.809301070201781,
    0.8482836399575129,   0.8798266996519848,   0.9051482536448664,
    0.925346225311741,    0.9413755384972874,   0.9540452601799487,
    0.9640275800758169,   0.971872745913509,    0.9780261147388136,
    0.982845029172576,    0.9866142981514303,   0.9895597486128832,
    0.9918597245682077,   0.9936546343150297,   0.9950547536867305,
    0.996146530673345,    0.996997635486526,    0.997660979469889,
    0.9981778976111987,   0.9985806592017988,   0.9988944427261528,
    0.9991388858373508,   0.999329299739067,    0.9994776193618086,
    0.9995931460438896,   0.9996831275617949,   0.9997532108480275,
    0.9998077951690011,   0.9998503075449787,   0.9998834174686777,
    0.9999092042625951,   0.9999292874985165,   0.9999449286177708,
    0.9999571101031581,   0.9999665971563038,   0.9999739857430671,
    0.9999797400180382,   0.9999842214748275,   0.9999877116507956,
    0.9999904298110103,   0.9999925467214317,   0.9999941953760296,
    0.9999954793514042,   0.9999964793135733,   0.9999972580855863,
    0.9999978645942599,   0.9999983369439447,   0.9999987048104035,
    0.9999989913051835,   0.9999992144275994,   0.9999993881955461,
    0.99999952352618,     0.9999996289217963,   0.9999997110039925,
    0.9999997749296758,   0.999999824715051,    0.9999998634879418,
    0.9999998936843005,   0.999999917201249,    0.9999999355162673,
    0.9999999497800182,   0.9999999608886386,   0.999999969540041,
    0.9999999762777599,   0.9999999815251008,   0.9999999856117341,
    0.9999999887944072,   0.9999999912730755,   0.9999999932034643,
    0.9999999947068527,   0.9999999958776927};
// tanh(b) = b (1 + b^2 (c1 + c2 b^2 + c3 b^4 + c4 b^6)) + ...
constexpr double kC1 = -1.0 / 3.0;
constexpr double kC2 = 2.0 / 15.0;
constexpr double kC3 = -17.0 / 315.0;
constexpr double kC4 = 62.0 / 2835.0;
// A lane is near a boundary when its double's 29 bits below float precision
// lie within this many double ulps of the half-way pattern; the evaluation
// error is below 2^11 ulps.
constexpr int64_t kSlack = int64_t{1} << 15;
constexpr int64_t kHalfway = int64_t{1} << 28;
constexpr int64_t kLowMask = (int64_t{1} << 29) - 1;

// Below this magnitude the correctly rounded tanh(x) is x itself: tanh x lies
// within x^3/3 < 2^-25 x of x, inside half a float step of it.
constexpr float kTiny = 0x1p-12f;

// ---- SSE2: two doubles per vector, four floats per step ----

#define TANH_SIMD_INLINE inline __attribute__((always_inline))
#define TANH_SIMD_AVX2 __attribute__((target("avx2,fma")))

// True when every lane of both vectors is below kTiny in magnitude (NaN is not).
TANH_SIMD_INLINE bool allTiny(__m128 a, __m128 b) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 tiny = _mm_set1_ps(kTiny);
    const __m128 both = _mm_and_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, a), tiny),
                                   _mm_cmplt_ps(_mm_andnot_ps(sign, b), tiny));
    return _mm_movemask_ps(both) == 0xf;
}

// tanh(x) in double for -10 <= x <= 10.
TANH_SIMD_INLINE __m128d tanhClamped(__m128d x) {
    const __m128d kr = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(8.0)), _mm_set1_pd(kRound));
    const __m128d k = _mm_sub_pd(kr, _mm_set1_pd(kRound));
    const __m128d b = _mm_sub_pd(x, _mm_mul_pd(k, _mm_set1_pd(0.125))); // exact
    // k + 80 sits in the low 32 bits of each lane of kr.
    const __m128i kBits = _mm_castpd_si128(kr);
    const __m128d T =
        _mm_setr_pd(kTanhEighths[_mm_cvtsi128_si32(kBits)],
                    kTanhEighths[_mm_cvtsi128_si32(_mm_unpackhi_epi64(kBits, kBits))]);
    const __m128d b2 = _mm_mul_pd(b, b);
    __m128d q = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kC4), b2), _mm_set1_pd(kC3));
    q = _mm_add_pd(_mm_mul_pd(q, b2), _mm_set1_pd(kC2));
    q = _mm_add_pd(_mm_mul_pd(q, b2), _mm_set1_pd(kC1));
    const __m128d t = _mm_mul_pd(b, _mm_add_pd(_mm_mul_pd(b2, q), _mm_set1_pd(1.0))); // keeps -0
    return _mm_div_pd(_mm_add_pd(T, t), _mm_add_pd(_mm_mul_pd(T, t), _mm_set1_pd(1.0)));
}

// All ones in the lanes that are safely away from a boundary (both halves of each).
TANH_SIMD_INLINE __m128i farFromBoundary(__m128d y) {
    const __m128i low =
        _mm_and_si128(_mm_add_epi64(_mm_castpd_si128(y), _mm_set1_epi64x(kSlack - kHalfway)),
                      _mm_set1_epi64x(kLowMask));
    // The low halves decide; the high halves are zero and compare false, but
    // only the low ones are looked at.
    return _mm_cmpgt_epi32(low, _mm_set1_epi64x(2 * kSlack - 1));
}

// tanh of four floats, except that NaN lanes come out as 1; lanes set in
// *recompute need the scalar exactTanh.
TANH_SIMD_INLINE __m128 tanh4(__m128 x, int* recompute) {
    const __m128 xc = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(10.0f)), _mm_set1_ps(-10.0f));
    const __m128d lo = tanhClamped(_mm_cvtps_pd(xc));
    const __m128d hi = tanhClamped(_mm_cvtps_pd(_mm_movehl_ps(xc, xc)));
    const __m128 far =
        _mm_shuffle_ps(_mm_castsi128_ps(farFromBoundary(lo)), _mm_castsi128_ps(farFromBoundary(hi)),
                       _MM_SHUFFLE(2, 0, 2, 0));
    *recompute = ~_mm_movemask_ps(far) & 0xf;
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// ---- AVX2 with FMA: four doubles per vector, eight floats per step ----

TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256d tanhClamped(__m256d x) {
    const __m256d kr = _mm256_fmadd_pd(x, _mm256_set1_pd(8.0), _mm256_set1_pd(kRound));
    const __m256d k = _mm256_sub_pd(kr, _mm256_set1_pd(kRound));
    const __m256d b = _mm256_fnmadd_pd(k, _mm256_set1_pd(0.125), x);
    const __m256i index = _mm256_and_si256(_mm256_castpd_si256(kr), _mm256_set1_epi64x(0x1ff));
    const __m256d T = _mm256_i64gather_pd(kTanhEighths, index, 8);
    const __m256d b2 = _mm256_mul_pd(b, b);
    __m256d q = _mm256_fmadd_pd(_mm256_set1_pd(kC4), b2, _mm256_set1_pd(kC3));
    q = _mm256_fmadd_pd(q, b2, _mm256_set1_pd(kC2));
    q = _mm256_fmadd_pd(q, b2, _mm256_set1_pd(kC1));
    const __m256d t = _mm256_mul_pd(b, _mm256_fmadd_pd(b2, q, _mm256_set1_pd(1.0))); // keeps -0
    return _mm256_div_pd(_mm256_add_pd(T, t), _mm256_fmadd_pd(T, t, _mm256_set1_pd(1.0)));
}

TANH_SIMD_AVX2 TANH_SIMD_INLINE int nearBoundary(__m256d y) {
    const __m256i low = _mm256_and_si256(
        _mm256_add_epi64(_mm256_castpd_si256(y), _mm256_set1_epi64x(kSlack - kHalfway)),
        _mm256_set1_epi64x(kLowMask));
    const __m256i far = _mm256_cmpgt_epi64(low, _mm256_set1_epi64x(2 * kSlack - 1));
    return ~_mm256_movemask_pd(_mm256_castsi256_pd(far)) & 0xf;
}

TANH_SIMD_AVX2 TANH_SIMD_INLINE bool allTiny(__m256 a, __m256 b) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 tiny = _mm256_set1_ps(kTiny);
    const __m256 both = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, a), tiny, _CMP_LT_OQ),
                                      _mm256_cmp_ps(_mm256_andnot_ps(sign, b), tiny, _CMP_LT_OQ));
    return _mm256_movemask_ps(both) == 0xff;
}

// tanh of eight floats, as tanh4.
TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256 tanh8(__m256 x, int* recompute) {
    const __m256 xc =
        _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(10.0f)), _mm256_set1_ps(-10.0f));
    const __m256d lo = tanhClamped(_mm256_cvtps_pd(_mm256_castps256_ps128(xc)));
    const __m256d hi = tanhClamped(_mm256_cvtps_pd(_mm256_extractf128_ps(xc, 1)));
    *recompute = nearBoundary(lo) | (nearBoundary(hi) << 4);
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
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
