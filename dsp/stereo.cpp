// The effect, in four words for its parts:
//   block  one call of processStereo, any number of frames;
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
//
// Here is the block's logic, whatever the instruction set; the kernels of the
// vector stage and the mono sums are in kernels_sse2.cpp and kernels_avx2.cpp,
// one instruction set each.
#include "dsp.h"
#include "kernels.h"
#include "tanh_simd.h"

#include <xmmintrin.h> // the SSE control register, which every path computes under

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

using processor_kernels::Block;
using processor_kernels::kPassFrames;

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// x brought into 0..n-1, for any x.
int32_t wrap(int64_t x, int32_t n) {
    int64_t r = x % n;
    if (r < 0) {
        r += n;
    }
    return static_cast<int32_t>(r);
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

// The sequential stage, frame by frame as the ring demands, run by run:
// stores each mono sum of the pass in the ring and, with kReadTaps, reads the
// frame's two taps into the pass's tap arrays (short delays find theirs among
// the sums). Stops at the first frame that finds the power off and returns
// the frames it took.
template <bool kReadTaps>
int sequentialStage(const Ring& ring, const std::atomic<bool>& power, PassStack& p, int n,
                    int32_t& pos, int32_t offL, int32_t offR) {
    int i = 0;
    while (i < n) {
        // Everything indexed from the run's first frame.
        std::atomic<float>* w = ring.slots + pos;
        const float* m = p.m + i;
        int length;
        int done;
        if constexpr (kReadTaps) {
            int32_t iL = pos + offL;
            int32_t iR = pos + offR;
            iL -= iL >= kRingLength ? kRingLength : 0;
            iR -= iR >= kRingLength ? kRingLength : 0;
            length = std::min({n - i, kRingLength - pos, kRingLength - iL, kRingLength - iR});
            const std::atomic<float>* l = ring.slots + iL;
            const std::atomic<float>* r = ring.slots + iR;
            float* tapsL = p.tL + i;
            float* tapsR = p.tR + i;
            done = whilePowered(power, length, [&](int j) {
                w[j].store(m[j], relaxed);
                tapsL[j] = l[j].load(relaxed);
                tapsR[j] = r[j].load(relaxed);
            });
        } else {
            length = std::min(n - i, kRingLength - pos);
            done = whilePowered(power, length, [&](int j) { w[j].store(m[j], relaxed); });
        }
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
    void (*finish)(const Block& b, const float* m, const float* tL, const float* tR, int first,
                   int n);
};

constexpr Kernels kSse2{processor_kernels::monoSse2, processor_kernels::finishSse2};
constexpr Kernels kAvx2{processor_kernels::monoAvx2, processor_kernels::finishAvx2};

std::atomic<const Kernels*> kernels{&kSse2};
std::atomic<bool> pathChosen{false};

} // namespace

void processor_kernels::finishTail(const Block& b, const float* m, const float* tL, const float* tR,
                                   int first, int from, int n) {
    for (int i = from; i < n; ++i) {
        b.out0[first + i] = tanh_simd::clip(((b.gain * tL[i]) * b.a + m[i]) * kDrive);
        b.out1[first + i] = tanh_simd::clip(((b.gain * tR[i]) * b.a + m[i]) * kDrive);
    }
}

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
    // How far behind the write slot each tap is, 0..kRingLength-1 (a delay
    // outside the ring is taken modulo its length); up to kHistory, the taps
    // come from the pass's own sums.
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
            done = sequentialStage<false>(ring, power, pass, n, pos, offL, offR);
            path.finish(block, pass.m, pass.m - backL, pass.m - backR, i, done);
        } else {
            done = sequentialStage<true>(ring, power, pass, n, pos, offL, offR);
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
