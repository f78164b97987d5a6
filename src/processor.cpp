#include "processor.h"

#include "exact_tanh.h"
#include "plugin.h"
#include "tanh_simd.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Frames per pass: a pass's sums and taps wait on the stack for the vector stage.
constexpr int kChunk = 256;

// x brought into 0..n-1, for any x.
int32_t wrap(int64_t x, int32_t n) {
    int64_t r = x % n;
    if (r < 0) {
        r += n;
    }
    return static_cast<int32_t>(r);
}

float saturate(float x) {
    return exactTanh(x);
}

// Truncation toward zero to a signed 32-bit integer. Where the product does
// not fit (huge amounts, infinities, NaN) the result is INT32_MIN, as x86's
// own conversion gives; the ring index is wrapped from it like any other delay.
int32_t truncToInt(float x) {
    if (!(x > -2147483904.0f && x < 2147483648.0f)) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(x);
}

struct Block {
    float* out0;
    float* out1;
    float a;    // the amount
    float gain; // 0.7 + a
};

// Delays up to this long take their taps from the pass's own buffer.
constexpr int kHistory = 256;

// One pass over up to kChunk frames, kept on the stack between the sequential
// stage and the vector stage. For short delays, `sums` holds the ring's last
// kHistory slots before the pass and then the pass's own mono sums, so the taps
// of every frame lie in it at a fixed distance behind the frame's sum.
struct Pass {
    float sums[kHistory + kChunk];
    float* m = sums + kHistory;
    // Taps read one by one, for the longer delays.
    float tL[kChunk];
    float tR[kChunk];
};

// The mono sums of n frames, four at a time.
void mono(const float* in0, const float* in1, float* m, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 sum = _mm_add_ps(_mm_loadu_ps(in0 + j), _mm_loadu_ps(in1 + j));
        _mm_storeu_ps(m + j, _mm_mul_ps(_mm_set1_ps(0.5f), sum));
    }
    for (; j < n; ++j) {
        m[j] = 0.5f * (in0[j] + in1[j]);
    }
}

float clip(const Block& b, float m, float t) {
    const float y = saturate(((b.gain * t) * b.a + m) * 1.4f);
    return std::isfinite(y) ? y : 0.0f;
}

// The sequential stage, sample by sample as the ring demands: stores each mono
// sum and reads its two taps. Stops at the first sample that finds the power
// off and returns the frames it took.
int gatherTaps(Pass& p, int n, int32_t& pos, int32_t offL, int32_t offR) {
    const float* m = p.m;
    float* tapsL = p.tL;
    float* tapsR = p.tR;
    int i = 0;
    while (i < n) {
        int32_t iL = pos + offL;
        int32_t iR = pos + offR;
        iL -= iL >= kRingLength ? kRingLength : 0;
        iR -= iR >= kRingLength ? kRingLength : 0;
        // A run in which neither the write slot nor a tap wraps.
        const int run = std::min({n - i, kRingLength - pos, kRingLength - iL, kRingLength - iR});
        std::atomic<float>* w = delayBuffer + pos - i;
        const std::atomic<float>* l = delayBuffer + iL - i;
        const std::atomic<float>* r = delayBuffer + iR - i;
        const int end = i + run;
#pragma GCC unroll 4
        for (; i < end; ++i) {
            if (!effectEnabled.load(relaxed)) {
                pos += i - (end - run);
                return i;
            }
            w[i].store(m[i], relaxed);
            tapsL[i] = l[i].load(relaxed);
            tapsR[i] = r[i].load(relaxed);
        }
        pos += run;
        pos = pos == kRingLength ? 0 : pos;
    }
    return n;
}

// The sequential stage for short delays: stores each mono sum, no taps to read.
// Stops at the first frame that finds the power off and returns the frames it
// took.
int storeSums(const float* m, int n, int32_t& pos) {
    int i = 0;
    while (i < n) {
        // A run in which the write slot does not wrap.
        const int run = std::min(n - i, kRingLength - pos);
        std::atomic<float>* w = delayBuffer + pos - i;
        const int start = i;
        const int end = i + run;
        // Four frames a step, so the loop's own count is paid once per four.
        for (; i + 4 <= end; i += 4) {
#pragma GCC unroll 4
            for (int j = i; j < i + 4; ++j) {
                if (!effectEnabled.load(relaxed)) {
                    pos += j - start;
                    return j;
                }
                w[j].store(m[j], relaxed);
            }
        }
        for (; i < end; ++i) {
            if (!effectEnabled.load(relaxed)) {
                pos += i - start;
                return i;
            }
            w[i].store(m[i], relaxed);
        }
        pos += run;
        pos = pos == kRingLength ? 0 : pos;
    }
    return n;
}

// The ring's `count` slots before pos, oldest first, into the pass buffer.
void readHistory(Pass& p, int32_t pos, int count) {
    float* out = p.m - count;
    int32_t slot = pos - count;
    slot += slot < 0 ? kRingLength : 0;
    // Up to the ring's end, then on from its start.
    const int first = std::min(count, kRingLength - slot);
#pragma GCC unroll 8
    for (int i = 0; i < first; ++i) {
        out[i] = delayBuffer[slot + i].load(relaxed);
    }
    for (int i = first; i < count; ++i) {
        out[i] = delayBuffer[i - first].load(relaxed);
    }
}

// The vector stage: the clipper for frames first..first+n-1 of the block. The
// clipper inputs of the pass go to the stack first, one channel after the other.
using Finish = void (*)(const Block& b, const float* m, const float* tL, const float* tR, int first,
                        int n);

static_assert(kChunk <= tanh_simd::kPassFrames);

// The frames the vector loops leave over, one by one.
void finishTail(const Block& b, const float* m, const float* tL, const float* tR, int first,
                int from, int n) {
    for (int i = from; i < n; ++i) {
        b.out0[first + i] = clip(b, m[i], tL[i]);
        b.out1[first + i] = clip(b, m[i], tR[i]);
    }
}

// SSE2: the clipper inputs four frames a step.
void finishSse2(const Block& b, const float* m, const float* tL, const float* tR, int first,
                int n) {
    const __m128 a = _mm_set1_ps(b.a);
    const __m128 gain = _mm_set1_ps(b.gain);
    const __m128 drive = _mm_set1_ps(1.4f);
    const int vectors = n & ~3;
    float x[2 * kChunk];
    float* xR = x + vectors;
    for (int i = 0; i < vectors; i += 4) {
        const __m128 sum = _mm_loadu_ps(m + i);
        const __m128 l = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(gain, _mm_loadu_ps(tL + i)), a), sum);
        const __m128 r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(gain, _mm_loadu_ps(tR + i)), a), sum);
        _mm_storeu_ps(x + i, _mm_mul_ps(l, drive));
        _mm_storeu_ps(xR + i, _mm_mul_ps(r, drive));
    }
    tanh_simd::clipPassSse2(x, b.out0 + first, b.out1 + first, vectors);
    finishTail(b, m, tL, tR, first, vectors, n);
}

// AVX2: the mono sums eight frames a step.
__attribute__((target("avx2"))) void monoAvx2(const float* in0, const float* in1, float* m, int n) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(in0 + j), _mm256_loadu_ps(in1 + j));
        _mm256_storeu_ps(m + j, _mm256_mul_ps(_mm256_set1_ps(0.5f), sum));
    }
    mono(in0 + j, in1 + j, m + j, n - j);
}

// AVX2 with FMA (used only inside the tanh evaluation): the clipper inputs
// eight frames a step.
__attribute__((target("avx2,fma"))) void finishAvx2(const Block& b, const float* m, const float* tL,
                                                    const float* tR, int first, int n) {
    const __m256 a = _mm256_set1_ps(b.a);
    const __m256 gain = _mm256_set1_ps(b.gain);
    const __m256 drive = _mm256_set1_ps(1.4f);
    const int vectors = n & ~7;
    float x[2 * kChunk];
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
    tanh_simd::clipPassAvx2(x, b.out0 + first, b.out1 + first, vectors);
    finishTail(b, m, tL, tR, first, vectors, n);
}

bool avx2Supported() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// An instruction-set path: its mono sums and its vector stage.
struct Kernels {
    void (*mono)(const float* in0, const float* in1, float* m, int n);
    Finish finish;
};

constexpr Kernels kSse2{mono, finishSse2};
constexpr Kernels kAvx2{monoAvx2, finishAvx2};

std::atomic<const Kernels*> kernels{&kSse2};
std::atomic<bool> pathChosen{false};

} // namespace

bool processorPathSupported(ProcessorPath path) {
    return path == ProcessorPath::sse2 || (path == ProcessorPath::avx2 && avx2Supported());
}

bool setProcessorPath(ProcessorPath path) {
    if (!processorPathSupported(path)) {
        return false;
    }
    kernels.store(path == ProcessorPath::avx2 ? &kAvx2 : &kSse2, relaxed);
    pathChosen.store(true, relaxed);
    return true;
}

ProcessorPath processorPath() {
    return kernels.load(relaxed) == &kAvx2 ? ProcessorPath::avx2 : ProcessorPath::sse2;
}

void chooseProcessorPath() {
    if (!pathChosen.load(relaxed)) {
        setProcessorPath(avx2Supported() ? ProcessorPath::avx2 : ProcessorPath::sse2);
    }
}

namespace {

// One block in the default floating-point mode. Kept out of line so that none
// of its arithmetic can be moved across the mode changes around the call.
__attribute__((noinline)) void processBlock(float** inputs, float** outputs, int32_t sampleFrames) {
    if (inputs == nullptr || outputs == nullptr) {
        return;
    }
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr ||
        outputs[1] == nullptr) {
        return;
    }
    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    const float a = params[0].load(relaxed);
    const Block block{outputs[0], outputs[1], a, 0.7f + a};
    const int64_t dL = int64_t{truncToInt(12.0f * a)} + 18;
    const int64_t dR = int64_t{truncToInt(18.0f * a)} + 33;
    // Tap offsets from the write slot, so a tap index needs one compare to wrap.
    const int32_t offL = wrap(-dL, kRingLength);
    const int32_t offR = wrap(-dR, kRingLength);
    const Kernels& path = *kernels.load(relaxed);

    // A local copy: another instance may step the shared position at the same
    // time, and every index must stay in the ring whatever the interleaving.
    int32_t pos = writePos.load(relaxed);
    // Delays of 0..kHistory samples behind the write slot.
    const int32_t backL = offL == 0 ? 0 : kRingLength - offL;
    const int32_t backR = offR == 0 ? 0 : kRingLength - offR;
    const bool shortDelays = backL <= kHistory && backR <= kHistory;
    Pass pass;
    int i = 0;
    while (i < sampleFrames) {
        // Both inputs of a frame are read before any output is written, so
        // the host may process in place.
        const int n = std::min(kChunk, sampleFrames - i);
        path.mono(in0 + i, in1 + i, pass.m, n);
        int done;
        if (shortDelays) {
            readHistory(pass, pos, std::max(backL, backR));
            done = storeSums(pass.m, n, pos);
            path.finish(block, pass.m, pass.m - backL, pass.m - backR, i, done);
        } else {
            done = gatherTaps(pass, n, pos, offL, offR);
            path.finish(block, pass.m, pass.tL, pass.tR, i, done);
        }
        i += done;
        if (done == n) {
            continue;
        }
        // Frame i found the power off. Bypassed frames get the plain mono sum,
        // and the ring stands still.
        do {
            const float m = 0.5f * (in0[i] + in1[i]);
            block.out0[i] = m;
            block.out1[i] = m;
            ++i;
        } while (i < sampleFrames && !effectEnabled.load(relaxed));
    }
    writePos.store(pos, relaxed);
}

// Round to nearest, no flushing of subnormals, every exception masked, no flag set.
constexpr unsigned kDefaultMode = 0x1f80;
constexpr unsigned kFlags = 0x3f;

} // namespace

// Called by the host on its audio thread. Hosts leave flush-to-zero, another
// rounding or unmasked exceptions in the SSE control register; the block is
// computed in the default mode, and the caller gets its own mode back,
// exception flags and all (loading it raises nothing, whatever it holds).
// The mode is loaded back without first reading whether the block changed
// it: on short blocks that read cost more than the load it could save.
void processReplacing(AEffect* /*effect*/, float** inputs, float** outputs, int32_t sampleFrames) {
    const unsigned callerMode = _mm_getcsr();
    if ((callerMode & ~kFlags) != kDefaultMode) {
        _mm_setcsr(kDefaultMode);
    }
    processBlock(inputs, outputs, sampleFrames);
    _mm_setcsr(callerMode);
}
