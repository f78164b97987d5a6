// The processor's kernels on AVX2: eight frames a step. Every function here
// carries the target attribute, so nothing in this file runs on a processor
// without AVX2 unless the caller chose this path.
#include "dsp.h"
#include "kernels.h"
#include "tanh_simd.h"

#include <immintrin.h>

namespace processor_kernels {

// The frames left over as on SSE2.
__attribute__((target("avx2"))) void monoAvx2(const float* in0, const float* in1, float* m, int n) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(in0 + j), _mm256_loadu_ps(in1 + j));
        _mm256_storeu_ps(m + j, _mm256_mul_ps(_mm256_set1_ps(kMonoScale), sum));
    }
    monoSse2(in0 + j, in1 + j, m + j, n - j);
}

// The clipper inputs for the AVX2 clipper.
__attribute__((target("avx2"))) void finishAvx2(const Block& b, const float* m, const float* tL,
                                                const float* tR, int first, int n) {
    const __m256 a = _mm256_set1_ps(b.a);
    const __m256 gain = _mm256_set1_ps(b.gain);
    const __m256 drive = _mm256_set1_ps(kDrive);
    const int vectors = n & ~7;
    float x[2 * kPassFrames];
    float* xR = x + vectors;
    for (int i = 0; i < vectors; i += 8) {
        const __m256 sum = _mm256_loadu_ps(m + i);
        const __m256 l =
            _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gain, _mm256_loadu_ps(tL + i)), a), sum);
        const __m256 r =
            _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gain, _mm256_loadu_ps(tR + i)), a), sum);
        _mm256_storeu_ps(x + i, _mm256_mul_ps(l, drive));
        _mm256_storeu_ps(xR + i, _mm256_mul_ps(r, drive));
    }
    tanh_simd::clipAvx2(x, b.out0 + first, b.out1 + first, vectors);
    finishTail(b, m, tL, tR, first, vectors, n);
}

} // namespace processor_kernels
