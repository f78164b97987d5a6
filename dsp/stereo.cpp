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
#include "default_mode.h"
#include "dsp.h"
#include "instance.h"
#include "kernels.h"
#include "tanh_simd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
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

// The memory a block steps, in two forms with one logic: the VST 2 edition's
// ring of relaxed atomics (kRingLength slots, shared by every instance) and an
// instance's own plain history (kHistoryLength slots). Their slots are read
// and written through get and put.
inline float get(const std::atomic<float>& slot) {
    return slot.load(relaxed);
}
inline void put(std::atomic<float>& slot, float value) {
    slot.store(value, relaxed);
}
inline float get(const float& slot) {
    return slot;
}
inline void put(float& slot, float value) {
    slot = value;
}

struct SharedMemory {
    using Slot = std::atomic<float>;
    static constexpr int32_t kLength = kRingLength;
    Slot* slots;
};

struct OwnMemory {
    using Slot = float;
    static constexpr int32_t kLength = thudmore::InstanceCore::kHistoryLength;
    Slot* slots;
};

// The power as the VST 2 edition has it, read at every frame, and as an
// instance's block has it, on throughout (a block with it off never gets here).
// Passed by value, so the flag's address stays in a register.
struct PowerFlag {
    const std::atomic<bool>* flag;
    bool on() const { return flag->load(relaxed); }
};
struct PowerOn {
    static constexpr bool on() { return true; }
};

// Frames 0..length-1 of a run through `frame`, while the power stays on: the
// number of frames done, less than length if a frame found the power off.
// Four frames an iteration, so the loop's own count is paid once per four.
template <typename Power, typename Frame>
inline int whilePowered(Power power, int length, Frame frame) {
    int j = 0;
    for (; j + 4 <= length; j += 4) {
#pragma GCC unroll 4
        for (int k = j; k < j + 4; ++k) {
            if (!power.on()) {
                return k;
            }
            frame(k);
        }
    }
    for (; j < length; ++j) {
        if (!power.on()) {
            return j;
        }
        frame(j);
    }
    return length;
}

// The sequential stage, frame by frame as the memory demands, run by run:
// stores each mono sum of the pass in the memory and, with kReadTaps, reads
// the frame's two taps into the pass's tap arrays (short delays find theirs
// among the sums). Stops at the first frame that finds the power off and
// returns the frames it took.
template <bool kReadTaps, typename Memory, typename Power>
int sequentialStage(const Memory& memory, Power power, PassStack& p, int n, int32_t& pos,
                    int32_t offL, int32_t offR) {
    constexpr int32_t kLength = Memory::kLength;
    int i = 0;
    while (i < n) {
        // Everything indexed from the run's first frame.
        typename Memory::Slot* w = memory.slots + pos;
        const float* m = p.m + i;
        int length;
        int done;
        if constexpr (kReadTaps) {
            int32_t iL = pos + offL;
            int32_t iR = pos + offR;
            iL -= iL >= kLength ? kLength : 0;
            iR -= iR >= kLength ? kLength : 0;
            length = std::min({n - i, kLength - pos, kLength - iL, kLength - iR});
            const typename Memory::Slot* l = memory.slots + iL;
            const typename Memory::Slot* r = memory.slots + iR;
            float* tapsL = p.tL + i;
            float* tapsR = p.tR + i;
            done = whilePowered(power, length, [&](int j) {
                put(w[j], m[j]);
                tapsL[j] = get(l[j]);
                tapsR[j] = get(r[j]);
            });
        } else {
            length = std::min(n - i, kLength - pos);
            done = whilePowered(power, length, [&](int j) { put(w[j], m[j]); });
        }
        i += done;
        pos += done;
        if (done < length) {
            return i;
        }
        pos = pos == kLength ? 0 : pos;
    }
    return n;
}

// The memory's `count` slots before pos, oldest first, into the pass buffer.
template <typename Memory>
void readHistory(const Memory& memory, PassStack& p, int32_t pos, int count) {
    constexpr int32_t kLength = Memory::kLength;
    float* out = p.m - count;
    int32_t slot = pos - count;
    slot += slot < 0 ? kLength : 0;
    // Up to the memory's end, then on from its start.
    const int first = std::min(count, kLength - slot);
#pragma GCC unroll 8
    for (int i = 0; i < first; ++i) {
        out[i] = get(memory.slots[slot + i]);
    }
    for (int i = first; i < count; ++i) {
        out[i] = get(memory.slots[i - first]);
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

// Frames the power found off: the plain mono sum on both sides.
void powerOffFrames(const float* in0, const float* in1, float* out0, float* out1, int from,
                    int to) {
    for (int i = from; i < to; ++i) {
        const float m = kMonoScale * (in0[i] + in1[i]);
        out0[i] = m;
        out1[i] = m;
    }
}

// One block in the default floating-point mode. Kept out of line so that none
// of its arithmetic can be moved across the mode changes around the call.
// `writePos` is the memory's write slot, stepped by the block.
template <typename Memory, typename Power>
__attribute__((noinline)) void processBlock(const Memory& memory, int32_t& writePos, float a,
                                            Power power, const float* in0, const float* in1,
                                            float* out0, float* out1, int32_t sampleFrames) {
    constexpr int32_t kLength = Memory::kLength;
    const Block block{out0, out1, a, kGainOffset + a};
    const int64_t dL = int64_t{truncToInt(kLeftDelayPerAmount * a)} + kLeftDelayBase;
    const int64_t dR = int64_t{truncToInt(kRightDelayPerAmount * a)} + kRightDelayBase;
    // Tap offsets from the write slot, so a tap index needs one compare to wrap.
    const int32_t offL = wrap(-dL, kLength);
    const int32_t offR = wrap(-dR, kLength);
    const Kernels& path = *kernels.load(relaxed);

    // How far behind the write slot each tap is, 0..kLength-1 (a delay
    // outside the memory is taken modulo its length); up to kHistory, the taps
    // come from the pass's own sums.
    const int32_t backL = offL == 0 ? 0 : kLength - offL;
    const int32_t backR = offR == 0 ? 0 : kLength - offR;
    // An instance's own history is short enough that every delay is.
    const bool shortDelays = kLength <= kHistory || (backL <= kHistory && backR <= kHistory);
    // In a register for the block, not behind the reference.
    int32_t pos = writePos;
    PassStack pass;
    int i = 0;
    while (i < sampleFrames) {
        // Both inputs of a frame are read before any output is written, so
        // the host may process in place.
        const int n = std::min(kPassFrames, sampleFrames - i);
        path.mono(in0 + i, in1 + i, pass.m, n);
        int done;
        if (shortDelays) {
            readHistory(memory, pass, pos, std::max(backL, backR));
            done = sequentialStage<false>(memory, power, pass, n, pos, offL, offR);
            path.finish(block, pass.m, pass.m - backL, pass.m - backR, i, done);
        } else {
            done = sequentialStage<true>(memory, power, pass, n, pos, offL, offR);
            path.finish(block, pass.m, pass.tL, pass.tR, i, done);
        }
        i += done;
        if (done == n) {
            continue;
        }
        // Frame i found the power off, and the memory stands still until a
        // frame finds it on.
        const int from = i;
        do {
            ++i;
        } while (i < sampleFrames && !power.on());
        powerOffFrames(in0, in1, out0, out1, from, i);
    }
    writePos = pos;
}

} // namespace

// Hosts leave flush-to-zero, another rounding or unmasked exceptions in the
// SSE control register: the block is computed in the default mode, and the
// caller gets its own mode back, exception flags and all (DefaultMode).
void processStereo(const Ring& ring, float amount, const std::atomic<bool>& power, const float* in0,
                   const float* in1, float* out0, float* out1, int32_t sampleFrames) {
    const thudmore::DefaultMode mode;
    // A local copy: another instance may step a shared position at the same
    // time, and every index must stay in the ring whatever the interleaving.
    int32_t pos = ring.writePos->load(relaxed);
    processBlock(SharedMemory{ring.slots}, pos, amount, PowerFlag{&power}, in0, in1, out0, out1,
                 sampleFrames);
    ring.writePos->store(pos, relaxed);
}

namespace thudmore {

void InstanceCore::reset() {
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    writePos_ = 0;
}

void InstanceCore::process(float amount, bool power, const float* in0, const float* in1,
                           float* out0, float* out1, int32_t frames) {
    const DefaultMode mode;
    processHere(amount, power, in0, in1, out0, out1, frames);
}

void InstanceCore::process(const DefaultMode&, float amount, bool power, const float* in0,
                           const float* in1, float* out0, float* out1, int32_t frames) {
    processHere(amount, power, in0, in1, out0, out1, frames);
}

void InstanceCore::bypass(bool power, const float* in0, const float* in1, float* out0, float* out1,
                          int32_t frames) {
    const DefaultMode mode;
    bypassHere(power, in0, in1, out0, out1, frames);
}

void InstanceCore::bypass(const DefaultMode&, bool power, const float* in0, const float* in1,
                          float* out0, float* out1, int32_t frames) {
    bypassHere(power, in0, in1, out0, out1, frames);
}

// In the default mode, and out of line so that none of it moves across a
// mode change. The amount is held here too: a subnormal amount compared in
// the caller's mode would raise its denormal exception.
__attribute__((noinline)) void InstanceCore::processHere(float amount, bool power, const float* in0,
                                                         const float* in1, float* out0, float* out1,
                                                         int32_t frames) {
    const float a = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
    if (power) {
        processBlock(OwnMemory{history_}, writePos_, a, PowerOn{}, in0, in1, out0, out1, frames);
    } else {
        powerOffFrames(in0, in1, out0, out1, 0, frames);
    }
}

// In the default mode, and out of line as processHere is. A pass's inputs are
// all read before an output is written, so any sharing of the four arrays
// gives the untouched inputs.
__attribute__((noinline)) void InstanceCore::bypassHere(bool power, const float* in0,
                                                        const float* in1, float* out0, float* out1,
                                                        int32_t frames) {
    float left[kPassFrames];
    float right[kPassFrames];
    for (int32_t done = 0; done < frames; done += kPassFrames) {
        const int32_t n = std::min(frames - done, kPassFrames);
        std::copy_n(in0 + done, n, left);
        std::copy_n(in1 + done, n, right);
        if (power) {
            // Only the last kHistoryLength sums stay.
            for (int32_t i = std::max(0, n - kHistoryLength); i < n; ++i) {
                history_[writePos_] = kMonoScale * (left[i] + right[i]);
                writePos_ = writePos_ + 1 == kHistoryLength ? 0 : writePos_ + 1;
            }
        }
        std::copy_n(left, n, out0 + done);
        std::copy_n(right, n, out1 + done);
    }
}

} // namespace thudmore
