// The clipper: tanh correctly rounded, except that NaN gives 0, the only
// non-finite result it can meet. On whole vectors it gives exactTanh's bits
// lanes at once, for SSE2 (every x86-64 processor, tanh_sse2.cpp) and for AVX2
// with FMA (tanh_avx2.cpp). Each lane evaluates tanh in double to about 2^-39,
// which is enough to round it to float correctly unless the double lies near a
// rounding boundary between two floats. A lane lies that near about once in
// 8000 (the window is 2^16 of the 2^29 patterns below float precision), and
// then its whole step takes exactTanh's own double evaluation, done on vectors
// too: one step in about 1024 on SSE2 (8 lanes a step), one in 512 on AVX2
// (16 lanes).
#pragma once

#include "exact_tanh.h"
#include "kernels.h"

namespace tanh_simd {

using processor_kernels::kPassFrames;

// The clipper on one float, for the frames the vectors leave.
inline float clip(float x) {
    return x != x ? 0.0f : exactTanh(x);
}

// The clipper on a pass of both channels: `in` holds n floats of the left
// channel and then n of the right, n a multiple of the vector width (4 for
// SSE2, 8 for AVX2) and at most kPassFrames; out0 and out1 get n floats each.
// The AVX2 one needs AVX2 and FMA.
void clipSse2(const float* in, float* out0, float* out1, int n);
void clipAvx2(const float* in, float* out0, float* out1, int n);

// Below this magnitude the correctly rounded tanh(x) is x itself: tanh x lies
// within x^3/3 < 2^-25 x of x, inside half a float step of it (true from
// 2^-12 down). This bound is the one a single bit test can tell: a float is
// below it when bits 29 and 30, the top of its exponent field below 64, are
// clear. Steps of such input skip the evaluation.
constexpr float kTiny = 0x1p-63f;

} // namespace tanh_simd
