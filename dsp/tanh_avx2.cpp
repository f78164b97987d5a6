// The clipper's tanh on AVX2 with FMA: four doubles per vector, eight floats
// per vector of floats, sixteen floats a step. Every function here carries the
// target attribute, so nothing in this file runs on a processor without them
// unless the caller chose this path.
#include "tanh_simd_common.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

// AVX2_INLINE: the pieces of a step, always inlined into the loops. AVX2_LOOP: the
// pass loops start on a cache line, since where the linker happened to put
// them moved their speed by a tenth on Zen 3.
#define AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
#define AVX2_LOOP __attribute__((target("avx2,fma"), aligned(64)))

namespace tanh_simd {
namespace {

// As on SSE2, but the rounding of 16x to k is an addition: 1.5 * 2^23 + 16x
// rounds as the conversion would, to the sum t whose bits are those of
// 1.5 * 2^23 plus k. k/16 comes from t - 1.5 * 2^23, which is +0 for k = 0, so
// -0 keeps its sign here too. The table index k + 160 is t's bits less
// kIndexBias.
constexpr float kRoundingBias = 0x1.8p23f;
constexpr int32_t kIndexBias = 0x4B400000 - 160;

AVX2_INLINE __m256 splitSixteenths(__m256 xc, __m256i* index) {
    __m256 bias = _mm256_set1_ps(kRoundingBias);
    // Kept as it is: the compiler would add -bias, one more constant to hold.
    __asm__("" : "+x"(bias));
    const __m256 t = _mm256_fmadd_ps(xc, _mm256_set1_ps(16.0f), bias);
    *index = _mm256_sub_epi32(_mm256_castps_si256(t), _mm256_set1_epi32(kIndexBias));
    return _mm256_fnmadd_ps(_mm256_sub_ps(t, bias), _mm256_set1_ps(0.0625f), xc); // exact
}

// tanh(k/16) for four lanes of table indices, k + 160 each, by plain loads
// as on SSE2.
AVX2_INLINE __m256d lookupIndices(__m128i index) {
    const int64_t i01 = _mm_cvtsi128_si64(index);
    const int64_t i23 = _mm_extract_epi64(index, 1);
    return _mm256_setr_pd(kTanhSixteenths[static_cast<uint32_t>(i01)], kTanhSixteenths[i01 >> 32],
                          kTanhSixteenths[static_cast<uint32_t>(i23)], kTanhSixteenths[i23 >> 32]);
}

// tanh(k/16 + b) in double, from the table index of k and from b: the lookup
// happens here, beside the polynomial it overlaps.
AVX2_INLINE __m256d joinAtIndex(__m128i index, __m128 bf) {
    const __m256d T = lookupIndices(index);
    const __m256d b = _mm256_cvtps_pd(bf);
    const __m256d b2 = _mm256_mul_pd(b, b);
    const __m256d q = _mm256_fmadd_pd(_mm256_set1_pd(kA2), b2, _mm256_set1_pd(kA1));
    const __m256d p = _mm256_fmadd_pd(b2, q, _mm256_set1_pd(kA0)); // t = b p
    // T + b p and 1 + (T b) p: T b is ready long before p. Keeps -0: for
    // x = -0, T = b = -0.
    const __m256d num = _mm256_fmadd_pd(b, p, T);
    const __m256d den = _mm256_fmadd_pd(_mm256_mul_pd(T, b), p, _mm256_set1_pd(1.0));
    return _mm256_div_pd(num, den);
}

// The lanes near a boundary, from the low 32 bits of each lane's double, in
// the order shuffleLowWords leaves them.
AVX2_INLINE __m256i nearBoundary(__m256 lowWords) {
    const __m256i low =
        _mm256_add_epi32(_mm256_castps_si256(lowWords), _mm256_set1_epi32(kSlack - kHalfway));
    return _mm256_cmpeq_epi32(_mm256_and_si256(low, _mm256_set1_epi32(kNearMask)),
                              _mm256_setzero_si256());
}

// The low 32 bits of the doubles of lanes 0..3 and 4..7, within 128-bit halves:
// lanes 0, 1, 4, 5, 2, 3, 6, 7.
AVX2_INLINE __m256 shuffleLowWords(__m256d lo, __m256d hi) {
    return _mm256_shuffle_ps(_mm256_castpd_ps(lo), _mm256_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
}

// As on SSE2, in one bit test.
AVX2_INLINE bool allTiny(__m256 x) {
    return _mm256_testz_si256(_mm256_castps_si256(x), _mm256_set1_epi32(kTinyTestBits)) != 0;
}

// tanh of eight floats in double, lanes 0..3 in lo and 4..7 in hi.
AVX2_INLINE void tanh8Doubles(__m256 x, __m256d* lo, __m256d* hi) {
    const __m256 xc =
        _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(10.0f)), _mm256_set1_ps(-10.0f));
    __m256i index;
    const __m256 b = splitSixteenths(xc, &index);
    *lo = joinAtIndex(_mm256_castsi256_si128(index), _mm256_castps256_ps128(b));
    *hi = joinAtIndex(_mm256_extracti128_si256(index, 1), _mm256_extractf128_ps(b, 1));
}

// Those doubles rounded to floats into out, with `near` in shuffleLowWords'
// order. Two 4-float stores cost less than joining the halves first.
AVX2_INLINE void roundDoubles(__m256d lo, __m256d hi, float* out, __m256i* near) {
    *near = nearBoundary(shuffleLowWords(lo, hi));
    _mm_storeu_ps(out, _mm256_cvtpd_ps(lo));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(hi));
}

// exact_tanh_detail::tanhNear on N vectors of four lanes, 0 <= ax < 10: its
// operations in its order, each multiplication and addition on its own (no
// FMA), so its bits. The N chains go side by side, operation by operation:
// each is long and narrow, and only several at once keep the processor busy.
// Lanes outside that range give garbage, for the caller to replace.
template <int N> AVX2_INLINE void exactNear(__m256d (&v)[N]) {
    using namespace exact_tanh_detail;
    __m256d r[N];
    __m256i k64[N];
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m256d t = _mm256_add_pd(v[c], v[c]);
        const __m128i k = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_mul_pd(t, _mm256_set1_pd(kInvLn2)), _mm256_set1_pd(0.5)));
        const __m256d kd = _mm256_cvtepi32_pd(k);
        r[c] = _mm256_sub_pd(_mm256_sub_pd(t, _mm256_mul_pd(kd, _mm256_set1_pd(kLn2Hi))),
                             _mm256_mul_pd(kd, _mm256_set1_pd(kLn2Lo)));
        k64[c] = _mm256_cvtepi32_epi64(k);
    }
    __m256d p[N];
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        p[c] = _mm256_set1_pd(kExpm1Taylor[0]);
    }
    for (size_t i = 1; i < std::size(kExpm1Taylor); ++i) {
#pragma GCC unroll 16
        for (int c = 0; c < N; ++c) {
            p[c] = _mm256_add_pd(_mm256_mul_pd(p[c], r[c]), _mm256_set1_pd(kExpm1Taylor[i]));
        }
    }
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m256d em1 = _mm256_add_pd(r[c], _mm256_mul_pd(_mm256_mul_pd(r[c], r[c]), p[c]));
        const __m256d scale = _mm256_castsi256_pd(
            _mm256_slli_epi64(_mm256_add_epi64(k64[c], _mm256_set1_epi64x(1023)), 52));
        const __m256d scaled =
            _mm256_add_pd(_mm256_mul_pd(scale, em1), _mm256_sub_pd(scale, _mm256_set1_pd(1.0)));
        const __m256d k0 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(k64[c], _mm256_setzero_si256()));
        const __m256d e = _mm256_blendv_pd(scaled, em1, k0);
        v[c] = _mm256_div_pd(e, _mm256_add_pd(e, _mm256_set1_pd(2.0)));
    }
}

// The clipper on N vectors of eight floats: exactTanh's bits, NaN giving 0.
template <int N> AVX2_INLINE void exactFloats(const __m256 (&x)[N], __m256 (&y)[N]) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256d d[2 * N];
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m256 ax = _mm256_andnot_ps(sign, x[c]);
        d[2 * c] = _mm256_cvtps_pd(_mm256_castps256_ps128(ax));
        d[2 * c + 1] = _mm256_cvtps_pd(_mm256_extractf128_ps(ax, 1));
    }
    exactNear(d);
#pragma GCC unroll 16
    for (int c = 0; c < N; ++c) {
        const __m256 ax = _mm256_andnot_ps(sign, x[c]);
        const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(d[2 * c])),
                                              _mm256_cvtpd_ps(d[2 * c + 1]), 1);
        const __m256 saturated = _mm256_cmp_ps(ax, _mm256_set1_ps(10.0f), _CMP_GE_OQ);
        const __m256 magnitude = _mm256_blendv_ps(t, _mm256_set1_ps(1.0f), saturated);
        const __m256 withSign = _mm256_or_ps(magnitude, _mm256_and_ps(sign, x[c]));
        y[c] = _mm256_andnot_ps(_mm256_cmp_ps(x[c], x[c], _CMP_UNORD_Q), withSign);
    }
}

// The steps starting at in + starts[0..count-1], sixteen floats each, through
// exactFloats into out: two steps at a time, so eight chains run side by side.
AVX2_INLINE void exactSteps(const float* in, float* out, const int* starts, int count) {
    int j = 0;
    for (; j + 2 <= count; j += 2) {
        const int a = starts[j];
        const int b = starts[j + 1];
        const __m256 x[4] = {_mm256_loadu_ps(in + a), _mm256_loadu_ps(in + a + 8),
                             _mm256_loadu_ps(in + b), _mm256_loadu_ps(in + b + 8)};
        __m256 y[4];
        exactFloats(x, y);
        _mm256_storeu_ps(out + a, y[0]);
        _mm256_storeu_ps(out + a + 8, y[1]);
        _mm256_storeu_ps(out + b, y[2]);
        _mm256_storeu_ps(out + b + 8, y[3]);
    }
    if (j < count) {
        const int a = starts[j];
        const __m256 x[2] = {_mm256_loadu_ps(in + a), _mm256_loadu_ps(in + a + 8)};
        __m256 y[2];
        exactFloats(x, y);
        _mm256_storeu_ps(out + a, y[0]);
        _mm256_storeu_ps(out + a + 8, y[1]);
    }
}

// As on SSE2, sixteen floats a step.
AVX2_LOOP void evaluatePass(const float* in, double* wait, int n) {
    for (int i = 0; i < n; i += 16) {
        const __m256 x0 = _mm256_loadu_ps(in + i);
        const __m256 x1 = _mm256_loadu_ps(in + i + 8);
        // The stores are written out in each branch: through a shared array
        // the compiler copies the doubles on the stack first.
        if (__builtin_expect(allTiny(_mm256_or_ps(x0, x1)), 0)) {
            _mm256_storeu_pd(wait + i, _mm256_cvtps_pd(_mm256_castps256_ps128(x0)));
            _mm256_storeu_pd(wait + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x0, 1)));
            _mm256_storeu_pd(wait + i + 8, _mm256_cvtps_pd(_mm256_castps256_ps128(x1)));
            _mm256_storeu_pd(wait + i + 12, _mm256_cvtps_pd(_mm256_extractf128_ps(x1, 1)));
            continue;
        }
        __m256d lo;
        __m256d hi;
        tanh8Doubles(x0, &lo, &hi);
        _mm256_storeu_pd(wait + i, lo);
        _mm256_storeu_pd(wait + i + 4, hi);
        tanh8Doubles(x1, &lo, &hi);
        _mm256_storeu_pd(wait + i + 8, lo);
        _mm256_storeu_pd(wait + i + 12, hi);
    }
}

// As on SSE2.
AVX2_LOOP void roundChannel(const float* in, const double* wait, float* out, int n) {
    int exact[kPassFrames / 16];
    int count = 0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i near0;
        __m256i near1;
        roundDoubles(_mm256_loadu_pd(wait + i), _mm256_loadu_pd(wait + i + 4), out + i, &near0);
        roundDoubles(_mm256_loadu_pd(wait + i + 8), _mm256_loadu_pd(wait + i + 12), out + i + 8,
                     &near1);
        const __m256 x0 = _mm256_loadu_ps(in + i);
        const __m256 x1 = _mm256_loadu_ps(in + i + 8);
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(near0, near1),
                            _mm256_castps_si256(_mm256_cmp_ps(x0, x1, _CMP_UNORD_Q)));
        if (__builtin_expect(!_mm256_testz_si256(any, any), 0)) {
            exact[count++] = i;
        }
    }
    exactSteps(in, out, exact, count);
    if (i < n) {
        __m256i near;
        roundDoubles(_mm256_loadu_pd(wait + i), _mm256_loadu_pd(wait + i + 4), out + i, &near);
        const __m256 x[1] = {_mm256_loadu_ps(in + i)};
        const __m256i any =
            _mm256_or_si256(near, _mm256_castps_si256(_mm256_cmp_ps(x[0], x[0], _CMP_UNORD_Q)));
        if (!_mm256_testz_si256(any, any)) {
            __m256 y[1];
            exactFloats(x, y);
            _mm256_storeu_ps(out + i, y[0]);
        }
    }
}

} // namespace

__attribute__((target("avx2,fma"))) void clipAvx2(const float* in, float* out0, float* out1,
                                                  int n) {
    alignas(32) double wait[2 * kPassFrames];
    evaluatePass(in, wait, 2 * n);
    roundChannel(in, wait, out0, n);
    roundChannel(in + n, wait + n, out1, n);
}

} // namespace tanh_simd
