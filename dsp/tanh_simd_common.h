// What the SSE2 and the AVX2 clippers share: the split, the table, the
// polynomial and the boundary test. Included by tanh_sse2.cpp and
// tanh_avx2.cpp only.
//
// x = k/16 + b with |b| <= 1/32, and tanh x = (T + t) / (1 + T t), where
// T = tanh(k/16) comes from the table and t = tanh(b) from an odd polynomial
// of degree 5.
#pragma once

#include "exact_tanh.h"
#include "tanh_simd.h"
#include "tanh_table.h"

#include <cstdint>

namespace tanh_simd {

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

// The bits that are clear in every float below kTiny in magnitude.
constexpr int32_t kTinyTestBits = 0x60000000;

// The exact evaluation applies no exception table: it has none to apply.
static_assert(exact_tanh_detail::kExceptions.empty());

} // namespace tanh_simd
