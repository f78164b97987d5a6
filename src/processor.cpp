// The effect, in four words for its parts:
//   block  one host call of processReplacing, any number of frames;
//   pass   up to kPassFrames frames of a block, whose sums, taps and clipper
//          inputs wait on the stack between the sequential stage (the ring,
//          frame by frame) and the vector stage (the clipper);
//   step   one iteration of a vector loop: one vector of frames, or two;
//   run    a stretch of a pass in which neither the write slot nor a tap wraps
//          around the ring.
//
// Each frame, with the power on, in float and in this order:
//   m    = kMonoScale (in0 + in1), stored in the ring's write slot
//   dL   = trunc(kLeftDelayPerAmount a) + kLeftDelayBase, dR likewise on the right
//   tL   = the sum stored dL frames before this one, tR dR frames before
//   out0 = tanh((((kGainOffset + a) tL) a + m) kDrive), 0 where not finite;
//          out1 the same with tR
// and the write slot moves on by one. With the power off both outputs are m and
// the ring stands still.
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

// The clipper's passes are the processor's.
using tanh_simd::kPassFrames;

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
    float gain; // kGainOffset + a
};

// Delays up to this long take their taps from the pass's own sums.
constexpr int kHistory = 256;

// What waits on the stack for a pass between the two stages. For short delays,
// `sums` holds the ring's last kHistory slots before the pass and then the
// pass's own mono sums, so the taps of every frame lie in it at a fixed
// distance behind the frame's sum.
struct PassStack {
    float sums[kHistory + kPassFrames];
    float* m = sums + kHistory;
    // Taps read one by one, for the longer delays.
    float tL[kPassFrames];
    float tR[kPassFrames];
};

// The mono sums of n frames, four at a time.
void mono(const float* in0, const float* in1, float* m, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 sum = _mm_add_ps(_mm_loadu_ps(in0 + j), _mm_loadu_ps(in1 + j));
        _mm_storeu_ps(m + j, _mm_mul_ps(_mm_set1_ps(kMonoScale), sum));
    }
    for (; j < n; ++j) {
        m[j] = kMonoScale * (in0[j] + in1[j]);
    }
}

float clip(const Block& b, float m, float t) {
    const float y = saturate(((b.gain * t) * b.a + m) * kDrive);
    return std::isfinite(y) ? y : 0.0f;
}

// Frames 0..length-1 of a run through `frame`, while the power stays on: the
// number of frames done, less than length if a frame found the power off.
// Four frames an iteration, so the loop's own count is paid once per four.
template <typename Frame>
inline int whilePowered(const std::atomic<bool>& power, int length, Frame frame) {
    int j = 0;
    for (; j + 4 <= length; j += 4) {
#pragma GCC unroll 4
        for (int k = j; k < j + 4; ++k) {
            if (!power.load(relaxed)) {
                return k;
            }
            frame(k);
        }
    }
    for (; j < length; ++j) {
        if (!power.load(relaxed)) {
            return j;
        }
        frame(j);
    }
    return length;
}

// The sequential stage, frame by frame as the ring demands: stores each mono
// sum and reads its two taps. Stops at the first frame that finds the power
// off and returns the frames it took.
int gatherTaps(const Ring& ring, const std::atomic<bool>& power, PassStack& p, int n, int32_t& pos,
               int32_t offL, int32_t offR) {
    int i = 0;
    while (i < n) {
        int32_t iL = pos + offL;
        int32_t iR = pos + offR;
        iL -= iL >= kRingLength ? kRingLength : 0;
        iR -= iR >= kRingLength ? kRingLength : 0;
        const int length = std::min({n - i, kRingLength - pos, kRingLength - iL, kRingLength - iR});
        // Everything indexed from the run's first frame.
        std::atomic<float>* w = ring.slots + pos;
        const std::atomic<float>* l = ring.slots + iL;
        const std::atomic<float>* r = ring.slots + iR;
        const float* m = p.m + i;
        float* tapsL = p.tL + i;
        float* tapsR = p.tR + i;
        const int done = whilePowered(power, length, [&](int j) {
            w[j].store(m[j], relaxed);
            tapsL[j] = l[j].load(relaxed);
            tapsR[j] = r[j].load(relaxed);
        });
        i += done;
        pos += done;
        if (done < length) {
            return i;
        }
        pos = pos == kRingLength ? 0 : pos;
    }
    return n;
}

// The sequential stage for short delays: stores each mono sum, no taps to read.
// Stops at the first frame that finds the power off and returns the frames it
// took.
int storeSums(const Ring& ring, const std::atomic<bool>& power, const float* sums, int n,
              int32_t& pos) {
    int i = 0;
    while (i < n) {
        const int length = std::min(n - i, kRingLength - pos);
        std::atomic<float>* w = ring.slots + pos;
        const float* m = sums + i;
        const int done = whilePowered(power, length, [&](int j) { w[j].store(m[j], relaxed); });
        i += done;
        pos += done;
        if (done < length) {
            return i;
        }
        pos = pos == kRingLength ? 0 : pos;
    }
    return n;
}

// The ring's `count` slots before pos, oldest first, into the pass buffer.
void readHistory(const Ring& ring, PassStack& p, int32_t pos, int count) {
    float* out = p.m - count;
    int32_t slot = pos - count;
    slot += slot < 0 ? kRingLength : 0;
    // Up to the ring's end, then on from its start.
    const int first = std::min(count, kRingLength - slot);
#pragma GCC unroll 8
    for (int i = 0; i < first; ++i) {
        out[i] = ring.slots[slot + i].load(relaxed);
    }
    for (int i = first; i < count; ++i) {
        out[i] = ring.slots[i - first].load(relaxed);
    }
}

// The vector stage: the clipper for frames first..first+n-1 of the block. The
// clipper inputs of the pass go to the stack first, one channel after the other.
using Finish = void (*)(const Block& b, const float* m, const float* tL, const float* tR, int first,
                        int n);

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
    const __m128 drive = _mm_set1_ps(kDrive);
    const int vectors = n & ~3;
    float x[2 * kPassFrames];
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
        _mm256_storeu_ps(m + j, _mm256_mul_ps(_mm256_set1_ps(kMonoScale), sum));
    }
    mono(in0 + j, in1 + j, m + j, n - j);
}

// AVX2: the clipper inputs eight frames a step, for the AVX2 clipper.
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
__attribute__((noinline)) void processBlock(const Ring& ring, float a,
                                            const std::atomic<bool>& power, const float* in0,
                                            const float* in1, float* out0, float* out1,
                                            int32_t sampleFrames) {
    const Block block{out0, out1, a, kGainOffset + a};
    const int64_t dL = int64_t{truncToInt(kLeftDelayPerAmount * a)} + kLeftDelayBase;
    const int64_t dR = int64_t{truncToInt(kRightDelayPerAmount * a)} + kRightDelayBase;
    // Tap offsets from the write slot, so a tap index needs one compare to wrap.
    const int32_t offL = wrap(-dL, kRingLength);
    const int32_t offR = wrap(-dR, kRingLength);
    const Kernels& path = *kernels.load(relaxed);

    // A local copy: another instance may step a shared position at the same
    // time, and every index must stay in the ring whatever the interleaving.
    int32_t pos = ring.writePos->load(relaxed);
    // Delays of 0..kHistory samples behind the write slot.
    const int32_t backL = offL == 0 ? 0 : kRingLength - offL;
    const int32_t backR = offR == 0 ? 0 : kRingLength - offR;
    const bool shortDelays = backL <= kHistory && backR <= kHistory;
    PassStack pass;
    int i = 0;
    while (i < sampleFrames) {
        // Both inputs of a frame are read before any output is written, so
        // the host may process in place.
        const int n = std::min(kPassFrames, sampleFrames - i);
        path.mono(in0 + i, in1 + i, pass.m, n);
        int done;
        if (shortDelays) {
            readHistory(ring, pass, pos, std::max(backL, backR));
            done = storeSums(ring, power, pass.m, n, pos);
            path.finish(block, pass.m, pass.m - backL, pass.m - backR, i, done);
        } else {
            done = gatherTaps(ring, power, pass, n, pos, offL, offR);
            path.finish(block, pass.m, pass.tL, pass.tR, i, done);
        }
        i += done;
        if (done == n) {
            continue;
        }
        // Frame i found the power off. Bypassed frames get the plain mono sum,
        // and the ring stands still.
        do {
            const float m = kMonoScale * (in0[i] + in1[i]);
            block.out0[i] = m;
            block.out1[i] = m;
            ++i;
        } while (i < sampleFrames && !power.load(relaxed));
    }
    ring.writePos->store(pos, relaxed);
}

// Round to nearest, no flushing of subnormals, every exception masked, no flag set.
constexpr unsigned kDefaultMode = 0x1f80;
constexpr unsigned kFlags = 0x3f;

} // namespace

// Hosts leave flush-to-zero, another rounding or unmasked exceptions in the
// SSE control register; the block is computed in the default mode, and the
// caller gets its own mode back, exception flags and all (loading it raises
// nothing, whatever it holds). The mode is loaded back without first reading
// whether the block changed it: on short blocks that read cost more than the
// load it could save.
void processStereo(const Ring& ring, float amount, const std::atomic<bool>& power, const float* in0,
                   const float* in1, float* out0, float* out1, int32_t sampleFrames) {
    const unsigned callerMode = _mm_getcsr();
    if ((callerMode & ~kFlags) != kDefaultMode) {
        _mm_setcsr(kDefaultMode);
    }
    processBlock(ring, amount, power, in0, in1, out0, out1, sampleFrames);
    _mm_setcsr(callerMode);
}

// Called by the host on its audio thread: the module-wide ring, amount and
// power, which every instance shares.
void processReplacing(AEffect* /*effect*/, float** inputs, float** outputs, int32_t sampleFrames) {
    if (inputs == nullptr || outputs == nullptr) {
        return;
    }
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr ||
        outputs[1] == nullptr) {
        return;
    }
    processStereo(Ring{delayBuffer, &writePos}, params[0].load(relaxed), effectEnabled, inputs[0],
                  inputs[1], outputs[0], outputs[1], sampleFrames);
}
