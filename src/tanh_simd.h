// exactTanh on whole vectors, for SSE2 (every x86-64 processor) and for
// AVX2 with FMA. Each lane evaluates tanh in double to about 2^-39, which is
// enough to round it to float correctly unless the double lies near a
// rounding boundary between two floats; such lanes (about one in 8000) are
// flagged and recomputed by the scalar exactTanh. The results are therefore
// the same bits on every path.
//
// x = k/16 + b with |b| <= 1/32, and tanh x = (T + t) / (1 + T t), where
// T = tanh(k/16) comes from a table and t = tanh(b) from an odd polynomial of
// degree 5.
#pragma once

#include "exact_tanh.h"

#include <immintrin.h>

#include <cstdint>

namespace tanh_simd {

// tanh(k/16) for k = -160..160, printed to 17 digits from the double tanh; the
// arguments are clamped to -10..10, from where tanh rounds to +-1. tanh(0) is
// stored as -0, so that T + t keeps the sign of t, and of a zero argument.
alignas(64) inline constexpr double kTanhSixteenths[321] = {-0.9999999958776927,
                                                            -0.9999999953288139,
                                                            -0.9999999947068527,
                                                            -0.9999999940020784,
                                                            -0.9999999932034643,
                                                            -0.9999999922985162,
                                                            -0.9999999912730755,
                                                            -0.9999999901110991,
                                                            -0.9999999887944072,
                                                            -0.9999999873023998,
                                                            -0.9999999856117341,
                                                            -0.9999999836959587,
                                                            -0.9999999815251008,
                                                            -0.9999999790651967,
                                                            -0.9999999762777599,
                                                            -0.9999999731191804,
                                                            -0.999999969540041,
                                                            -0.9999999654843447,
                                                            -0.9999999608886386,
                                                            -0.9999999556810214,
                                                            -0.9999999497800182,
                                                            -0.9999999430933054,
                                                            -0.9999999355162673,
                                                            -0.9999999269303584,
                                                            -0.999999917201249,
                                                            -0.999999906176724,
                                                            -0.9999998936843005,
                                                            -0.9999998795285305,
                                                            -0.9999998634879418,
                                                            -0.9999998453115738,
                                                            -0.999999824715051,
                                                            -0.9999998013761335,
                                                            -0.9999997749296758,
                                                            -0.9999997449619142,
                                                            -0.9999997110039925,
                                                            -0.9999996725246275,
                                                            -0.9999996289217963,
                                                            -0.999999579513318,
                                                            -0.99999952352618,
                                                            -0.9999994600844451,
                                                            -0.9999993881955461,
                                                            -0.9999993067347578,
                                                            -0.9999992144275994,
                                                            -0.9999991098298961,
                                                            -0.9999989913051835,
                                                            -0.999998856999106,
                                                            -0.9999987048104035,
                                                            -0.9999985323580389,
                                                            -0.9999983369439447,
                                                            -0.9999981155108122,
                                                            -0.9999978645942599,
                                                            -0.999997580268633,
                                                            -0.9999972580855863,
                                                            -0.9999968930044908,
                                                            -0.9999964793135733,
                                                            -0.999996010540557,
                                                            -0.9999954793514042,
                                                            -0.9999948774355785,
                                                            -0.9999941953760296,
                                                            -0.9999934225018691,
                                                            -0.9999925467214317,
                                                            -0.9999915543331107,
                                                            -0.9999904298110103,
                                                            -0.9999891555620599,
                                                            -0.9999877116507956,
                                                            -0.9999860754874997,
                                                            -0.9999842214748275,
                                                            -0.9999821206073904,
                                                            -0.9999797400180382,
                                                            -0.9999770424637459,
                                                            -0.9999739857430671,
                                                            -0.999970522036051,
                                                            -0.9999665971563038,
                                                            -0.9999621497035079,
                                                            -0.9999571101031581,
                                                            -0.9999513995185134,
                                                            -0.9999449286177708,
                                                            -0.9999375961772121,
                                                            -0.9999292874985165,
                                                            -0.9999198726155416,
                                                            -0.9999092042625951,
                                                            -0.9998971155725156,
                                                            -0.9998834174686777,
                                                            -0.9998678957102907,
                                                            -0.9998503075449787,
                                                            -0.9998303779165528,
                                                            -0.9998077951690011,
                                                            -0.9997822061799468,
                                                            -0.9997532108480275,
                                                            -0.9997203558487053,
                                                            -0.9996831275617949,
                                                            -0.9996409440613064,
                                                            -0.9995931460438896,
                                                            -0.9995389865560137,
                                                            -0.9994776193618086,
                                                            -0.9994080857729738,
                                                            -0.999329299739067,
                                                            -0.9992400309704963,
                                                            -0.9991388858373508,
                                                            -0.9990242857544355,
                                                            -0.9988944427261528,
                                                            -0.9987473316837812,
                                                            -0.9985806592017988,
                                                            -0.9983918281287415,
                                                            -0.9981778976111987,
                                                            -0.9979355379264904,
                                                            -0.997660979469889,
                                                            -0.9973499551655737,
                                                            -0.996997635486526,
                                                            -0.9965985551771295,
                                                            -0.996146530673345,
                                                            -0.9956345671093096,
                                                            -0.9950547536867305,
                                                            -0.994398146065758,
                                                            -0.9936546343150297,
                                                            -0.9928127948371598,
                                                            -0.9918597245682077,
                                                            -0.9907808556412516,
                                                            -0.9895597486128832,
                                                            -0.9881778622875124,
                                                            -0.9866142981514303,
                                                            -0.9848455174642784,
                                                            -0.982845029172576,
                                                            -0.9805830470370519,
                                                            -0.9780261147388136,
                                                            -0.9751366982936284,
                                                            -0.971872745913509,
                                                            -0.9681872165763705,
                                                            -0.9640275800758169,
                                                            -0.9593352933146825,
                                                            -0.9540452601799487,
                                                            -0.9480852856044063,
                                                            -0.9413755384972874,
                                                            -0.9338280432225917,
                                                            -0.925346225311741,
                                                            -0.9158245441687624,
                                                            -0.9051482536448664,
                                                            -0.8931933404003516,
                                                            -0.8798266996519848,
                                                            -0.8649066177207418,
                                                            -0.8482836399575129,
                                                            -0.8298019099859595,
                                                            -0.809301070201781,
                                                            -0.7866188121086977,
                                                            -0.7615941559557649,
                                                            -0.7340715196043416,
                                                            -0.7039056039366212,
                                                            -0.6709670742068737,
                                                            -0.6351489523872873,
                                                            -0.5963735554792423,
                                                            -0.5545997223493823,
                                                            -0.5098299737352566,
                                                            -0.46211715726000974,
                                                            -0.4115700556740224,
                                                            -0.35835739835078595,
                                                            -0.3027097293321085,
                                                            -0.24491866240370913,
                                                            -0.18533319990813948,
                                                            -0.1243530017715962,
                                                            -0.062418746747512514,
                                                            -0.0,
                                                            0.062418746747512514,
                                                            0.1243530017715962,
                                                            0.18533319990813948,
                                                            0.24491866240370913,
                                                            0.3027097293321085,
                                                            0.35835739835078595,
                                                            0.4115700556740224,
                                                            0.46211715726000974,
                                                            0.5098299737352566,
                                                            0.5545997223493823,
                                                            0.5963735554792423,
                                                            0.6351489523872873,
                                                            0.6709670742068737,
                                                            0.7039056039366212,
                                                            0.7340715196043416,
                                                            0.7615941559557649,
                                                            0.7866188121086977,
                                                            0.809301070201781,
                                                            0.8298019099859595,
                                                            0.8482836399575129,
                                                            0.8649066177207418,
                                                            0.8798266996519848,
                                                            0.8931933404003516,
                                                            0.9051482536448664,
                                                            0.9158245441687624,
                                                            0.925346225311741,
                                                            0.9338280432225917,
                                                            0.9413755384972874,
                                                            0.9480852856044063,
                                                            0.9540452601799487,
                                                            0.9593352933146825,
                                                            0.9640275800758169,
                                                            0.9681872165763705,
                                                            0.971872745913509,
                                                            0.9751366982936284,
                                                            0.9780261147388136,
                                                            0.9805830470370519,
                                                            0.982845029172576,
                                                            0.9848455174642784,
                                                            0.9866142981514303,
                                                            0.9881778622875124,
                                                            0.9895597486128832,
                                                            0.9907808556412516,
                                                            0.9918597245682077,
                                                            0.9928127948371598,
                                                            0.9936546343150297,
                                                            0.994398146065758,
                                                            0.9950547536867305,
                                                            0.9956345671093096,
                                                            0.996146530673345,
                                                            0.9965985551771295,
                                                            0.996997635486526,
                                                            0.9973499551655737,
                                                            0.997660979469889,
                                                            0.9979355379264904,
                                                            0.9981778976111987,
                                                            0.9983918281287415,
                                                            0.9985806592017988,
                                                            0.9987473316837812,
                                                            0.9988944427261528,
                                                            0.9990242857544355,
                                                            0.9991388858373508,
                                                            0.9992400309704963,
                                                            0.999329299739067,
                                                            0.9994080857729738,
                                                            0.9994776193618086,
                                                            0.9995389865560137,
                                                            0.9995931460438896,
                                                            0.9996409440613064,
                                                            0.9996831275617949,
                                                            0.9997203558487053,
                                                            0.9997532108480275,
                                                            0.9997822061799468,
                                                            0.9998077951690011,
                                                            0.9998303779165528,
                                                            0.9998503075449787,
                                                            0.9998678957102907,
                                                            0.9998834174686777,
                                                            0.9998971155725156,
                                                            0.9999092042625951,
                                                            0.9999198726155416,
                                                            0.9999292874985165,
                                                            0.9999375961772121,
                                                            0.9999449286177708,
                                                            0.9999513995185134,
                                                            0.9999571101031581,
                                                            0.9999621497035079,
                                                            0.9999665971563038,
                                                            0.999970522036051,
                                                            0.9999739857430671,
                                                            0.9999770424637459,
                                                            0.9999797400180382,
                                                            0.9999821206073904,
                                                            0.9999842214748275,
                                                            0.9999860754874997,
                                                            0.9999877116507956,
                                                            0.9999891555620599,
                                                            0.9999904298110103,
                                                            0.9999915543331107,
                                                            0.9999925467214317,
                                                            0.9999934225018691,
                                                            0.9999941953760296,
                                                            0.9999948774355785,
                                                            0.9999954793514042,
                                                            0.999996010540557,
                                                            0.9999964793135733,
                                                            0.9999968930044908,
                                                            0.9999972580855863,
                                                            0.999997580268633,
                                                            0.9999978645942599,
                                                            0.9999981155108122,
                                                            0.9999983369439447,
                                                            0.9999985323580389,
                                                            0.9999987048104035,
                                                            0.999998856999106,
                                                            0.9999989913051835,
                                                            0.9999991098298961,
                                                            0.9999992144275994,
                                                            0.9999993067347578,
                                                            0.9999993881955461,
                                                            0.9999994600844451,
                                                            0.99999952352618,
                                                            0.999999579513318,
                                                            0.9999996289217963,
                                                            0.9999996725246275,
                                                            0.9999997110039925,
                                                            0.9999997449619142,
                                                            0.9999997749296758,
                                                            0.9999998013761335,
                                                            0.999999824715051,
                                                            0.9999998453115738,
                                                            0.9999998634879418,
                                                            0.9999998795285305,
                                                            0.9999998936843005,
                                                            0.999999906176724,
                                                            0.999999917201249,
                                                            0.9999999269303584,
                                                            0.9999999355162673,
                                                            0.9999999430933054,
                                                            0.9999999497800182,
                                                            0.9999999556810214,
                                                            0.9999999608886386,
                                                            0.9999999654843447,
                                                            0.999999969540041,
                                                            0.9999999731191804,
                                                            0.9999999762777599,
                                                            0.9999999790651967,
                                                            0.9999999815251008,
                                                            0.9999999836959587,
                                                            0.9999999856117341,
                                                            0.9999999873023998,
                                                            0.9999999887944072,
                                                            0.9999999901110991,
                                                            0.9999999912730755,
                                                            0.9999999922985162,
                                                            0.9999999932034643,
                                                            0.9999999940020784,
                                                            0.9999999947068527,
                                                            0.9999999953288139,
                                                            0.9999999958776927};
// tanh(b) = b (1 + c1 s + c2 s^2 + c3 s^3 + ...) with s = b^2 <= h. Here c3 s^3
// is replaced by its best quadratic on 0..h, s^3 - (h^3/32) T3(2s/h - 1), which
// is within h^3/32 of it: tanh(b) ~ b (a0 + a1 s + a2 s^2), with a relative
// error below 2^-39.
constexpr double kC1 = -1.0 / 3.0;
constexpr double kC2 = 2.0 / 15.0;
constexpr double kC3 = -17.0 / 315.0;
constexpr double kH = 0x1p-10;
constexpr double kA0 = 1.0 + kC3 * (kH * kH * kH / 32.0);
constexpr double kA1 = kC1 - kC3 * (9.0 / 16.0 * kH * kH);
constexpr double kA2 = kC2 + kC3 * (1.5 * kH);
// A lane is near a boundary when its double's 29 bits below float precision
// lie within kSlack double ulps of the half-way pattern, that is when bits
// 16..28 of those bits + kSlack - kHalfway are all zero. The evaluation error
// is below 2^14 ulps.
constexpr int32_t kSlack = 1 << 15;
constexpr int32_t kHalfway = 1 << 28;
constexpr int32_t kNearMask = ((1 << 29) - 1) & ~(2 * kSlack - 1);

// Below this magnitude the correctly rounded tanh(x) is x itself: tanh x lies
// within x^3/3 < 2^-25 x of x, inside half a float step of it (true from
// 2^-12 down). This bound is the one a single bit test can tell: a float is
// below it when bits 29 and 30, the top of its exponent field below 64, are
// clear.
constexpr float kTiny = 0x1p-63f;
constexpr int32_t kTinyTestBits = 0x60000000;

// ---- SSE2: two doubles per vector, four floats per step ----

#define TANH_SIMD_INLINE inline __attribute__((always_inline))
#define TANH_SIMD_AVX2 __attribute__((target("avx2,fma")))
// The pass loops start on a cache line: where the linker happened to put
// them moved their speed by a tenth on Zen 3.
#define TANH_SIMD_HOT __attribute__((aligned(64)))

// True when every lane is below kTiny in magnitude (NaN is not).
TANH_SIMD_INLINE bool allTiny(__m128 x) {
    const __m128 tiny = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(kTiny));
    return _mm_movemask_ps(tiny) == 0xf;
}

// The split x = k/16 + b of four floats clamped to -10..10, done in float:
// 16x is exact, and so is b, a multiple of x's ulp below 1/32 in magnitude.
// k/16 comes from the integer k, whose zero is +0: b = -0 - 0 keeps the sign
// of x = -0.
TANH_SIMD_INLINE __m128 splitSixteenths(__m128 xc, __m128i* k) {
    *k = _mm_cvtps_epi32(_mm_mul_ps(xc, _mm_set1_ps(16.0f)));
    return _mm_sub_ps(xc, _mm_mul_ps(_mm_cvtepi32_ps(*k), _mm_set1_ps(0.0625f)));
}

// tanh(k/16) for the four 32-bit lanes of k, by plain loads with two lanes
// moved out at a time: on Zen 3 much faster than a gather. The arithmetic
// shift leaves the upper lane of a pair sign-extended.
TANH_SIMD_INLINE void lookup(__m128i k, __m128d* lo, __m128d* hi) {
    const double* table = kTanhSixteenths + 160;
    const int64_t k01 = _mm_cvtsi128_si64(k);
    const int64_t k23 = _mm_cvtsi128_si64(_mm_unpackhi_epi64(k, k));
    *lo = _mm_setr_pd(table[static_cast<int32_t>(k01)], table[k01 >> 32]);
    *hi = _mm_setr_pd(table[static_cast<int32_t>(k23)], table[k23 >> 32]);
}

// tanh(k/16 + b) in double, from T = tanh(k/16) and b.
TANH_SIMD_INLINE __m128d tanhJoin(__m128d T, __m128d b) {
    const __m128d b2 = _mm_mul_pd(b, b);
    const __m128d q = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kA2), b2), _mm_set1_pd(kA1));
    const __m128d t = _mm_mul_pd(b, _mm_add_pd(_mm_mul_pd(b2, q), _mm_set1_pd(kA0))); // keeps -0
    return _mm_div_pd(_mm_add_pd(T, t), _mm_add_pd(_mm_mul_pd(T, t), _mm_set1_pd(1.0)));
}

// The lanes near a boundary, all ones, from the low 32 bits of each lane's
// double: they hold the 29 bits below float precision.
TANH_SIMD_INLINE __m128i nearBoundary(__m128 lowWords) {
    const __m128i low =
        _mm_add_epi32(_mm_castps_si128(lowWords), _mm_set1_epi32(kSlack - kHalfway));
    return _mm_cmpeq_epi32(_mm_and_si128(low, _mm_set1_epi32(kNearMask)), _mm_setzero_si128());
}

// tanh of four floats in double, lanes 0 and 1 in lo, 2 and 3 in hi.
TANH_SIMD_INLINE void tanh4Doubles(__m128 x, __m128d* lo, __m128d* hi) {
    const __m128 xc = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(10.0f)), _mm_set1_ps(-10.0f));
    __m128i k;
    const __m128 b = splitSixteenths(xc, &k);
    __m128d Tlo;
    __m128d Thi;
    lookup(k, &Tlo, &Thi);
    *lo = tanhJoin(Tlo, _mm_cvtps_pd(b));
    *hi = tanhJoin(Thi, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
}

// Those doubles rounded to floats into out; `near` gets all ones in the lanes
// that need the scalar exactTanh.
TANH_SIMD_INLINE void roundDoubles(__m128d lo, __m128d hi, float* out, __m128i* near) {
    *near =
        nearBoundary(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
}

// ---- AVX2 with FMA: four doubles per vector, eight floats per step ----

// As on SSE2, but the rounding of 16x to k is an addition: 1.5 * 2^23 + 16x
// rounds as the conversion would, to the sum t whose bits are those of
// 1.5 * 2^23 plus k. k/16 comes from t - 1.5 * 2^23, which is +0 for k = 0, so
// -0 keeps its sign here too. The table index k + 160 is t's bits less
// kIndexBias.
constexpr float kRoundingBias = 0x1.8p23f;
constexpr int32_t kIndexBias = 0x4B400000 - 160;

TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256 splitSixteenths(__m256 xc, __m256i* k) {
    __m256 bias = _mm256_set1_ps(kRoundingBias);
    // Kept as it is: the compiler would add -bias, one more constant to hold.
    __asm__("" : "+x"(bias));
    const __m256 t = _mm256_fmadd_ps(xc, _mm256_set1_ps(16.0f), bias);
    *k = _mm256_sub_epi32(_mm256_castps_si256(t), _mm256_set1_epi32(kIndexBias));
    return _mm256_fnmadd_ps(_mm256_sub_ps(t, bias), _mm256_set1_ps(0.0625f), xc); // exact
}

// tanh(k/16) for four lanes of table indices, k + 160 each, by plain loads
// as on SSE2.
TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256d lookup(__m128i k) {
    const int64_t k01 = _mm_cvtsi128_si64(k);
    const int64_t k23 = _mm_extract_epi64(k, 1);
    return _mm256_setr_pd(kTanhSixteenths[static_cast<uint32_t>(k01)], kTanhSixteenths[k01 >> 32],
                          kTanhSixteenths[static_cast<uint32_t>(k23)], kTanhSixteenths[k23 >> 32]);
}

TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256d tanhJoin(__m128i k, __m128 bf) {
    const __m256d T = lookup(k);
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
TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256i nearBoundary(__m256 lowWords) {
    const __m256i low =
        _mm256_add_epi32(_mm256_castps_si256(lowWords), _mm256_set1_epi32(kSlack - kHalfway));
    return _mm256_cmpeq_epi32(_mm256_and_si256(low, _mm256_set1_epi32(kNearMask)),
                              _mm256_setzero_si256());
}

// The low 32 bits of the doubles of lanes 0..3 and 4..7, within 128-bit halves:
// lanes 0, 1, 4, 5, 2, 3, 6, 7.
TANH_SIMD_AVX2 TANH_SIMD_INLINE __m256 shuffleLowWords(__m256d lo, __m256d hi) {
    return _mm256_shuffle_ps(_mm256_castpd_ps(lo), _mm256_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
}

// A movemask of shuffleLowWords' order as bits of lanes 0..7.
inline int inLaneOrder(int mask) {
    return (mask & 0xc3) | (mask & 0x0c) << 2 | (mask & 0x30) >> 2;
}

// As on SSE2, in one bit test.
TANH_SIMD_AVX2 TANH_SIMD_INLINE bool allTiny(__m256 x) {
    return _mm256_testz_si256(_mm256_castps_si256(x), _mm256_set1_epi32(kTinyTestBits)) != 0;
}

// tanh of eight floats in double, lanes 0..3 in lo and 4..7 in hi.
TANH_SIMD_AVX2 TANH_SIMD_INLINE void tanh8Doubles(__m256 x, __m256d* lo, __m256d* hi) {
    const __m256 xc =
        _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(10.0f)), _mm256_set1_ps(-10.0f));
    __m256i k;
    const __m256 b = splitSixteenths(xc, &k);
    *lo = tanhJoin(_mm256_castsi256_si128(k), _mm256_castps256_ps128(b));
    *hi = tanhJoin(_mm256_extracti128_si256(k, 1), _mm256_extractf128_ps(b, 1));
}

// Those doubles rounded to floats into out, with `near` in shuffleLowWords'
// order. Two 4-float stores cost less than joining the halves first.
TANH_SIMD_AVX2 TANH_SIMD_INLINE void roundDoubles(__m256d lo, __m256d hi, float* out,
                                                  __m256i* near) {
    *near = nearBoundary(shuffleLowWords(lo, hi));
    _mm_storeu_ps(out, _mm256_cvtpd_ps(lo));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(hi));
}

// ---- whole passes: the clipper's tanh ----
//
// out = tanh(in) correctly rounded, except that NaN gives 0: the only
// non-finite result the clipper can meet. A pass takes both channels at once:
// `in` holds n floats of the left channel and then n of the right, n a
// multiple of the vector width and at most kPassFrames. Steps of quiet input,
// where tanh rounds to x itself, skip the evaluation, so subnormal input costs
// no more than loud input.
//
// Two loops. The first evaluates the doubles of all 2n floats up to the
// divisions and leaves them on the stack; the second rounds and checks them,
// channel by channel. No value passes from one step of a loop to the next, so
// the processor overlaps the long chains of several steps.
constexpr int kPassFrames = 256;

// The clipper's tanh of one float, for the lanes the vectors leave.
inline float clipOne(float x) {
    return x != x ? 0.0f : exactTanh(x);
}

inline void fixLanes(const float* in, float* out, int lanes) {
    while (lanes != 0) {
        const int lane = __builtin_ctz(static_cast<unsigned>(lanes));
        lanes &= lanes - 1;
        out[lane] = clipOne(in[lane]);
    }
}

// The lanes, as bits, that a vector's results leave to clipOne: near a
// rounding boundary, or NaN.
TANH_SIMD_INLINE int leftLanes(__m128 x, __m128i near) {
    return _mm_movemask_ps(_mm_or_ps(_mm_castsi128_ps(near), _mm_cmpunord_ps(x, x)));
}

TANH_SIMD_AVX2 TANH_SIMD_INLINE int leftLanes(__m256 x, __m256i near) {
    return inLaneOrder(_mm256_movemask_ps(_mm256_castsi256_ps(near))) |
           _mm256_movemask_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// The doubles of n floats, eight a step. A quiet step leaves its own floats
// in double, which round back to themselves and are never near a boundary.
TANH_SIMD_HOT inline void evaluateSse2(const float* in, double* wait, int n) {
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

// Those doubles rounded to floats into out, with the lanes they leave fixed.
// Whether a step has a lane to leave is asked of all its masks at once, and
// only then which lanes.
TANH_SIMD_HOT inline void roundSse2(const float* in, const double* wait, float* out, int n) {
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
            fixLanes(in + i, out + i, leftLanes(x0, near0) | leftLanes(x1, near1) << 4);
        }
    }
    if (i < n) {
        __m128i near;
        roundDoubles(_mm_loadu_pd(wait + i), _mm_loadu_pd(wait + i + 2), out + i, &near);
        fixLanes(in + i, out + i, leftLanes(_mm_loadu_ps(in + i), near));
    }
}

// Both channels of a pass, n a multiple of 4.
inline void clipPassSse2(const float* in, float* out0, float* out1, int n) {
    alignas(16) double wait[2 * kPassFrames];
    evaluateSse2(in, wait, 2 * n);
    roundSse2(in, wait, out0, n);
    roundSse2(in + n, wait + n, out1, n);
}

// As on SSE2, sixteen floats a step.
TANH_SIMD_AVX2 TANH_SIMD_HOT inline void evaluateAvx2(const float* in, double* wait, int n) {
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
TANH_SIMD_AVX2 TANH_SIMD_HOT inline void roundAvx2(const float* in, const double* wait, float* out,
                                                   int n) {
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
            fixLanes(in + i, out + i, leftLanes(x0, near0) | leftLanes(x1, near1) << 8);
        }
    }
    if (i < n) {
        __m256i near;
        roundDoubles(_mm256_loadu_pd(wait + i), _mm256_loadu_pd(wait + i + 4), out + i, &near);
        fixLanes(in + i, out + i, leftLanes(_mm256_loadu_ps(in + i), near));
    }
}

// Both channels of a pass, n a multiple of 8.
TANH_SIMD_AVX2 inline void clipPassAvx2(const float* in, float* out0, float* out1, int n) {
    alignas(32) double wait[2 * kPassFrames];
    evaluateAvx2(in, wait, 2 * n);
    roundAvx2(in, wait, out0, n);
    roundAvx2(in + n, wait + n, out1, n);
}

} // namespace tanh_simd
