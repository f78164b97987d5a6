// The processor's kernels on SSE2, which every x86-64 processor has.
#include "dsp.h"
#include "kernels.h"
#include "tanh_simd.h"

#include <immintrin.h>

namespace processor_kernels {

// Four frames a step.
void monoSse2(const float* in0, const float* in1, float* m, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 sum = _mm_add_ps(_mm_loadu_ps(in0 + j), _mm_loadu_ps(in1 + j));
        _mm_storeu_ps(m + j, _mm_mul_ps(_mm_set1_ps(kMonoScale), sum));
    }
    // Takes the last 0 to 3 frames, adding before scaling as above, so a frame's bits don't depend
    // on which loop handles it.
    for (; j < n; ++j) {
        m[j] = kMonoScale * (in0[j] + in1[j]);
    }
}

// The clipper inputs four frames a step.
void finishSse2(const Block& b, const float* m, const float* tL, const float* tR, int first,
                int n) {
    const __m128 a = _mm_set1_ps(b.a);
    const __m128 gain = _mm_set1_ps(b.gain);
    const __m128 drive = _mm_set1_ps(kDrive);
    // A pass can stop at any frame when the power goes off: n = 10 gives 8 here and leaves frames
    // 8 and 9 to finishTail.
    const int vectors = n & ~3;
    float x[2 * kPassFrames];
    float* xR = x + vectors;
    for (int i = 0; i < vectors; i += 4) {
        const __m128 sum = _mm_loadu_ps(m + i);
        // Grouped as in finishTail, since another order could round differently. Short delays pass
        // m - backL as tL, at any float offset, hence unaligned loads.
        const __m128 l = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(gain, _mm_loadu_ps(tL + i)), a), sum);
        const __m128 r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(gain, _mm_loadu_ps(tR + i)), a), sum);
        _mm_storeu_ps(x + i, _mm_mul_ps(l, drive));
        _mm_storeu_ps(xR + i, _mm_mul_ps(r, drive));
    }
    // Inputs count from the pass's start, outputs from the block's, hence first.
    tanh_simd::clipSse2(x, b.out0 + first, b.out1 + first, vectors);
    finishTail(b, m, tL, tR, first, vectors, n);
}

} // namespace processor_kernels
