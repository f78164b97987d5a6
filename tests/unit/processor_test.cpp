#include "float_bits.h"
#include "module_state.h"
#include "plugin.h"
#include "processor.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

using ::bitsOf;

std::vector<uint32_t> bitsOf(const std::vector<float>& v) {
    std::vector<uint32_t> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [](float x) { return bitsOf(x); });
    return out;
}

// Two input and two output channels, the outputs filled with a value the
// processor never writes, so untouched samples show.
struct Stereo {
    explicit Stereo(size_t n) : in0(n), in1(n), out0(n, kSentinel), out1(n, kSentinel) {}
    static constexpr float kSentinel = -12345.0f;
    std::vector<float> in0, in1, out0, out1;
    size_t size() const { return in0.size(); }
};

void process(float* in0, float* in1, float* out0, float* out1, int32_t frames) {
    float* inputs[2] = {in0, in1};
    float* outputs[2] = {out0, out1};
    processReplacing(nullptr, inputs, outputs, frames);
}

void process(Stereo& s, size_t from, size_t frames) {
    process(s.in0.data() + from, s.in1.data() + from, s.out0.data() + from, s.out1.data() + from,
            static_cast<int32_t>(frames));
}

void process(Stereo& s) {
    process(s, 0, s.size());
}

void fillNoise(std::vector<float>& v, std::mt19937& rng, float range) {
    std::uniform_real_distribution<float> dist(-range, range);
    for (float& x : v) {
        x = dist(rng);
    }
}

Stereo noise(size_t n, uint32_t seed, float range = 1.0f) {
    std::mt19937 rng(seed);
    Stereo s(n);
    fillNoise(s.in0, rng, range);
    fillNoise(s.in1, rng, range);
    return s;
}

void fillRing(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (auto& slot : delayBuffer) {
        slot.store(dist(rng));
    }
}

void zeroRing() {
    for (auto& slot : delayBuffer) {
        slot.store(0.0f);
    }
}

int32_t slotAt(int64_t x) {
    return static_cast<int32_t>(reference::wrap(x, kRingLength));
}

using Processor = ModuleStateTest;

TEST_F(Processor, AmountZeroClipsTheMonoSumOnBothSides) {
    fillRing(7); // the delayed copies must not show at all
    writePos.store(95000);
    params[0].store(0.0f);
    Stereo s = noise(4000, 1, 3.0f);
    process(s);
    for (size_t i = 0; i < s.size(); ++i) {
        // as though every tap read silence
        const float expected = reference::clip(0.5f * (s.in0[i] + s.in1[i]), 0.0f, 0.0f);
        ASSERT_EQ(s.out0[i], expected) << "sample " << i;
        ASSERT_EQ(s.out1[i], expected) << "sample " << i;
    }
}

struct ImpulseCase {
    float amount;
    int32_t left, right; // expected delays in samples
};

void PrintTo(const ImpulseCase& c, std::ostream* os) {
    *os << "amount " << c.amount << ", delays " << c.left << " and " << c.right;
}

class ImpulseResponse : public ModuleStateTest,
                        public ::testing::WithParamInterface<ImpulseCase> {};

// Output expected on one side for a unit impulse at n0 in silence, with an
// all-zero ring: the dry peak, and the delayed copy if it falls in the window.
std::vector<float> expectedImpulse(size_t n, size_t n0, float a, int32_t delay) {
    std::vector<float> out(n, 0.0f);
    if (delay == 0) {
        out[n0] = reference::clip(1.0f, 1.0f, a); // the tap reads the impulse itself
        return out;
    }
    out[n0] = reference::clip(1.0f, 0.0f, a);
    if (delay > 0 && n0 + delay < n) {
        out[n0 + delay] = reference::clip(0.0f, 1.0f, a);
    }
    return out;
}

TEST_P(ImpulseResponse, DryPeakThenOneDelayedCopyPerSide) {
    const ImpulseCase c = GetParam();
    for (int32_t start : {0, 95990}) { // the second crosses the ring's end
        SCOPED_TRACE(start);
        zeroRing();
        writePos.store(start);
        params[0].store(c.amount);
        const size_t n0 = 3;
        Stereo s(100);
        s.in0[n0] = 1.0f;
        s.in1[n0] = 1.0f;
        process(s);
        EXPECT_EQ(s.out0, expectedImpulse(s.size(), n0, c.amount, c.left));
        EXPECT_EQ(s.out1, expectedImpulse(s.size(), n0, c.amount, c.right));
    }
}

INSTANTIATE_TEST_SUITE_P(Amounts, ImpulseResponse,
                         ::testing::Values(ImpulseCase{0.0f, 18, 33}, ImpulseCase{0.25f, 21, 37},
                                           ImpulseCase{0.5f, 24, 42}, ImpulseCase{1.0f, 30, 51},
                                           // outside 0..1, used unchanged
                                           ImpulseCase{2.0f, 42, 69}, ImpulseCase{-0.5f, 12, 24},
                                           // a tap on the slot just written
                                           ImpulseCase{-1.5f, 0, 6},
                                           // taps ahead of the write slot
                                           ImpulseCase{-2.0f, -6, -3}),
                         [](const auto& p) {
                             std::string name = std::to_string(p.param.amount);
                             std::replace(name.begin(), name.end(), '.', '_');
                             std::replace(name.begin(), name.end(), '-', 'm');
                             return name;
                         });

TEST_F(Processor, PowerOffPassesTheMonoSumAndLeavesTheRingAlone) {
    fillRing(3);
    writePos.store(4321);
    effectEnabled.store(false);
    for (float amount : {0.5f, 0.0f, 2.0f, kNaN}) {
        SCOPED_TRACE(amount);
        params[0].store(amount);
        const ModuleSnapshot before = ModuleSnapshot::take();
        Stereo s = noise(3000, 11, 4.0f); // unclipped: well outside -1..1
        process(s);
        for (size_t i = 0; i < s.size(); ++i) {
            const float m = 0.5f * (s.in0[i] + s.in1[i]);
            ASSERT_EQ(bitsOf(s.out0[i]), bitsOf(m)) << "sample " << i;
            ASSERT_EQ(bitsOf(s.out1[i]), bitsOf(m)) << "sample " << i;
        }
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
    }
}

TEST_F(Processor, PowerOnAgainContinuesTheRingWhereItStopped) {
    params[0].store(0.5f); // delays 24 and 42
    Stereo before(10);
    before.in0[0] = 1.0f;
    before.in1[0] = 1.0f;
    process(before);

    effectEnabled.store(false);
    Stereo bypassed = noise(1000, 5);
    process(bypassed);

    effectEnabled.store(true);
    Stereo after(40);
    process(after);
    const float echo = reference::clip(0.0f, 1.0f, 0.5f);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after.out0[i], i == 24 - 10 ? echo : 0.0f) << "sample " << i;
        EXPECT_EQ(after.out1[i], i == 42 - 10 ? echo : 0.0f) << "sample " << i;
    }
}

TEST_F(Processor, AliasedBuffersGiveTheSameResult) {
    fillRing(9);
    writePos.store(95900);
    params[0].store(0.8f);
    const ModuleSnapshot start = ModuleSnapshot::take();
    const Stereo source = noise(500, 21);

    Stereo separate = source;
    process(separate);
    const ModuleSnapshot end = ModuleSnapshot::take();

    // Crossed outputs catch an output written before both inputs are read.
    for (bool crossed : {false, true}) {
        SCOPED_TRACE(crossed ? "crossed" : "in place");
        start.restore();
        std::vector<float> a = source.in0;
        std::vector<float> b = source.in1;
        const int32_t n = static_cast<int32_t>(source.size());
        if (crossed) {
            process(a.data(), b.data(), b.data(), a.data(), n);
            std::swap(a, b);
        } else {
            process(a.data(), b.data(), a.data(), b.data(), n);
        }
        EXPECT_EQ(bitsOf(a), bitsOf(separate.out0));
        EXPECT_EQ(bitsOf(b), bitsOf(separate.out1));
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(end));
    }
}

TEST_F(Processor, BlockSizeDoesNotChangeABit) {
    writePos.store(90000); // the stream crosses the ring's end
    params[0].store(0.75f);
    const ModuleSnapshot start = ModuleSnapshot::take();
    const Stereo source = noise(20000, 31);

    Stereo whole = source;
    process(whole);
    const ModuleSnapshot end = ModuleSnapshot::take();

    for (size_t block : {1, 3, 64, 441, 4096}) {
        SCOPED_TRACE(block);
        start.restore();
        Stereo s = source;
        for (size_t from = 0; from < s.size(); from += block) {
            process(s, from, std::min(block, s.size() - from));
        }
        EXPECT_EQ(bitsOf(s.out0), bitsOf(whole.out0));
        EXPECT_EQ(bitsOf(s.out1), bitsOf(whole.out1));
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(end));
    }
}

TEST_F(Processor, WritePosWrapsAndComesBackAfterARingLength) {
    writePos.store(95999);
    Stereo one(1);
    process(one);
    EXPECT_EQ(writePos.load(), 0);

    for (int32_t start : {0, 1, 47999, 95999}) {
        SCOPED_TRACE(start);
        writePos.store(start);
        Stereo s = noise(1000, 41);
        for (int block = 0; block < 96; ++block) {
            process(s);
        }
        EXPECT_EQ(writePos.load(), start);
    }
}

// Big amounts whose products still convert: the delay is the wrapped 64-bit
// difference, taken modulo the ring however many times round that is.
TEST_F(Processor, LargeAmountsGiveTheWrappedDelayOfTheModel) {
    // 178956960 x 12 and 119304640 x 18 are 2147483520, the largest float an
    // int32 holds; the right side of the first is already out of range.
    const float amounts[] = {1e8f,         -1e8f,   178956960.0f, -178956960.0f,
                             119304640.0f, 3.1e7f,  12345.678f,   -98765.4f,
                             100.0f,       -100.0f, 96000.0f};
    std::mt19937 rng(51);
    for (float a : amounts) {
        for (int32_t start : {0, 95999, 31337}) {
            SCOPED_TRACE(testing::Message() << "amount " << a << " start " << start);
            // A ring of -1, 0 and 1: the clipped outputs then tell which slot each tap read.
            std::uniform_int_distribution<int> pick(-1, 1);
            for (auto& slot : delayBuffer) {
                slot.store(static_cast<float>(pick(rng)));
            }
            writePos.store(start);
            params[0].store(a);
            reference::Model model = modelOfModule();
            Stereo s = noise(64, 61, 0.1f);
            Stereo expected = s;
            process(s);
            model.process(expected.in0.data(), expected.in1.data(), expected.out0.data(),
                          expected.out1.data(), 64, a);
            EXPECT_EQ(bitsOf(s.out0), bitsOf(expected.out0));
            EXPECT_EQ(bitsOf(s.out1), bitsOf(expected.out1));
        }
    }
}

// A product no int32 holds converts to INT32_MIN, so the delays are
// INT32_MIN + 18 and INT32_MIN + 33: 36370 and 36385 modulo the ring.
TEST_F(Processor, UnconvertibleAmountsDelayByTheWrappedInt32Min) {
    for (float a : {2e8f, -2e8f, 1e30f, -1e30f, kMax, kInf, -kInf}) {
        for (int32_t start : {0, 50000, 95999}) {
            SCOPED_TRACE(testing::Message() << "amount " << a << " start " << start);
            zeroRing();
            delayBuffer[slotAt(int64_t{start} - 36370)].store(1.0f);
            delayBuffer[slotAt(int64_t{start} - 36385)].store(-1.0f);
            writePos.store(start);
            params[0].store(a);
            Stereo s(1);
            s.in0[0] = 0.0f;
            s.in1[0] = 0.0f;
            process(s);
            EXPECT_EQ(s.out0[0], 1.0f);
            EXPECT_EQ(s.out1[0], -1.0f);
            EXPECT_EQ(writePos.load(), slotAt(int64_t{start} + 1));
        }
    }
}

TEST_F(Processor, NaNAmountWritesZerosAndKeepsTheRingInStep) {
    for (float a : {kNaN, -kNaN}) {
        fillRing(71);
        writePos.store(95000);
        params[0].store(a);
        Stereo s = noise(3000, 81);
        process(s);
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(bitsOf(s.out0[i]), 0u) << "sample " << i;
            ASSERT_EQ(bitsOf(s.out1[i]), 0u) << "sample " << i;
            const float m = 0.5f * (s.in0[i] + s.in1[i]);
            ASSERT_EQ(delayBuffer[slotAt(95000 + static_cast<int64_t>(i))].load(), m)
                << "sample " << i;
        }
        EXPECT_EQ(writePos.load(), slotAt(95000 + 3000));
    }
}

struct SpecialSample {
    const char* name;
    float in0, in1, amount;
    float now;  // output of both sides at that sample
    float echo; // output of each side when its tap reaches the slot
};

void PrintTo(const SpecialSample& c, std::ostream* os) {
    *os << c.in0 << " and " << c.in1 << " at amount " << c.amount;
}

class SpecialSamples : public ModuleStateTest,
                       public ::testing::WithParamInterface<SpecialSample> {};

TEST_P(SpecialSamples, GiveTheirValueNowAndWhenTheTapsReachThem) {
    const SpecialSample c = GetParam();
    params[0].store(c.amount);
    const reference::Model start = modelOfModule();
    const size_t k = 60;
    Stereo s(200);
    std::fill(s.in0.begin(), s.in0.end(), 0.25f);
    std::fill(s.in1.begin(), s.in1.end(), 0.25f);
    s.in0[k] = c.in0;
    s.in1[k] = c.in1;
    Stereo expected = s;
    process(s);

    const size_t dL = static_cast<size_t>(reference::leftDelay(c.amount));
    const size_t dR = static_cast<size_t>(reference::rightDelay(c.amount));
    EXPECT_EQ(bitsOf(s.out0[k]), bitsOf(c.now));
    EXPECT_EQ(bitsOf(s.out1[k]), bitsOf(c.now));
    EXPECT_EQ(bitsOf(s.out0[k + dL]), bitsOf(c.echo));
    EXPECT_EQ(bitsOf(s.out1[k + dR]), bitsOf(c.echo));
    reference::Model model = start;
    model.process(expected.in0.data(), expected.in1.data(), expected.out0.data(),
                  expected.out1.data(), 200, c.amount);
    EXPECT_EQ(bitsOf(s.out0), bitsOf(expected.out0));
    EXPECT_EQ(bitsOf(s.out1), bitsOf(expected.out1));
    for (size_t i = 0; i < s.size(); ++i) {
        if (i != k && i != k + dL) {
            EXPECT_GT(s.out0[i], 0.0f) << "sample " << i;
        }
        if (i != k && i != k + dR) {
            EXPECT_GT(s.out1[i], 0.0f) << "sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NonFinite, SpecialSamples,
                         ::testing::Values(
                             // NaN is stored, and zero gain times NaN is still NaN
                             SpecialSample{"NaNAtAmountZero", kNaN, 1.0f, 0.0f, 0.0f, 0.0f},
                             SpecialSample{"NaNAtHalf", kNaN, 1.0f, 0.5f, 0.0f, 0.0f},
                             SpecialSample{"NegativeNaNOnTheRight", 1.0f, -kNaN, 1.0f, 0.0f, 0.0f},
                             // infinities clip to +-1, but zero gain times infinity is NaN
                             SpecialSample{"InfinityAtHalf", kInf, 0.0f, 0.5f, 1.0f, 1.0f},
                             SpecialSample{"MinusInfinityAtHalf", -kInf, 0.0f, 0.5f, -1.0f, -1.0f},
                             SpecialSample{"InfinityAtAmountZero", kInf, 0.0f, 0.0f, 1.0f, 0.0f},
                             // opposite infinities sum to NaN; two huge finite values to infinity
                             SpecialSample{"OppositeInfinities", kInf, -kInf, 0.5f, 0.0f, 0.0f},
                             SpecialSample{"OverflowingSum", kMax, kMax, 0.5f, 1.0f, 1.0f},
                             SpecialSample{"NegativeOverflowingSum", -kMax, -kMax, 1.0f, -1.0f,
                                           -1.0f}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Processor, MissingChannelsWriteNothing) {
    fillRing(91);
    writePos.store(777);
    const ModuleSnapshot before = ModuleSnapshot::take();
    Stereo s = noise(64, 101);
    float* ins[2] = {s.in0.data(), s.in1.data()};
    float* outs[2] = {s.out0.data(), s.out1.data()};
    const struct {
        const char* name;
        bool nullInputs, nullOutputs;
        int nullIn, nullOut; // channel index to null, or -1
    } cases[] = {{"inputs", true, false, -1, -1},     {"outputs", false, true, -1, -1},
                 {"inputs[0]", false, false, 0, -1},  {"inputs[1]", false, false, 1, -1},
                 {"outputs[0]", false, false, -1, 0}, {"outputs[1]", false, false, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float* inputs[2] = {ins[0], ins[1]};
        float* outputs[2] = {outs[0], outs[1]};
        if (c.nullIn >= 0) {
            inputs[c.nullIn] = nullptr;
        }
        if (c.nullOut >= 0) {
            outputs[c.nullOut] = nullptr;
        }
        processReplacing(nullptr, c.nullInputs ? nullptr : inputs,
                         c.nullOutputs ? nullptr : outputs, 64);
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s.out0[i], Stereo::kSentinel);
            ASSERT_EQ(s.out1[i], Stereo::kSentinel);
        }
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
    }
}

TEST_F(Processor, NoFramesWriteNothing) {
    fillRing(111);
    writePos.store(5);
    const ModuleSnapshot before = ModuleSnapshot::take();
    for (int32_t frames : {0, -1, -96000, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(frames);
        Stereo s = noise(16, 121);
        process(s.in0.data(), s.in1.data(), s.out0.data(), s.out1.data(), frames);
        EXPECT_EQ(s.out0, std::vector<float>(16, Stereo::kSentinel));
        EXPECT_EQ(s.out1, std::vector<float>(16, Stereo::kSentinel));
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
    }
}

// Long streams through random block sizes (0 to 4096), amounts in and out of
// 0..1 (delays shorter than a block, longer than 95000 samples), power changes
// between blocks, and input with non-finite and subnormal samples, against the
// model bit for bit on the path under test.
TEST_F(Processor, LongRandomStreamsMatchTheModel) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        fillRing(seed + 1000);
        writePos.store(static_cast<int32_t>(rng() % kRingLength));
        reference::Model model = modelOfModule();

        std::uniform_int_distribution<int32_t> blockSize(0, 4096);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> wide(-3.0f, 3.0f);
        std::uniform_real_distribution<float> longDelay(7915.0f, 7999.0f); // left 95000..96006
        size_t total = 0;
        while (total < 400000) {
            const int32_t n = blockSize(rng);
            const float roll = unit(rng);
            const float a = roll < 0.6f    ? unit(rng)
                            : roll < 0.8f  ? wide(rng)
                            : roll < 0.9f  ? longDelay(rng)
                            : roll < 0.95f ? 0.0f
                                           : 1.0f;
            if (unit(rng) < 0.05f) {
                model.enabled = !model.enabled;
            }
            effectEnabled.store(model.enabled);
            params[0].store(a);

            const float scale = unit(rng) < 0.05f ? 1e-39f : 1.5f; // whole blocks of subnormals
            Stereo s = noise(static_cast<size_t>(n), rng(), scale);
            // Non-finite samples now and then, and often among subnormal ones.
            if (n > 0 && (unit(rng) < 0.02f || (scale < 1.0f && unit(rng) < 0.5f))) {
                s.in0[rng() % s.size()] = unit(rng) < 0.5f ? kNaN : kInf;
            }
            Stereo expected = s;
            process(s);
            model.process(expected.in0.data(), expected.in1.data(), expected.out0.data(),
                          expected.out1.data(), n, a);
            ASSERT_EQ(bitsOf(s.out0), bitsOf(expected.out0)) << "after " << total;
            ASSERT_EQ(bitsOf(s.out1), bitsOf(expected.out1)) << "after " << total;
            total += static_cast<size_t>(n);
        }
        EXPECT_EQ(writePos.load(), model.writePos);
        for (int32_t i = 0; i < kRingLength; ++i) {
            ASSERT_EQ(bitsOf(delayBuffer[i].load()), bitsOf(model.ring[i])) << "slot " << i;
        }
    }
}

// SSE control and status modes a host may leave set on its audio thread.
struct FpMode {
    const char* name;
    unsigned csr;
};
constexpr FpMode kFpModes[] = {
    {"default", 0x1f80},
    {"flush to zero", 0x9f80},
    {"denormals are zero", 0x1fc0},
    {"both flushes", 0x9fc0},
    {"round down", 0x3f80},
    {"round up", 0x5f80},
    {"round toward zero", 0x7f80},
    {"exceptions unmasked", 0x0000},
    {"exceptions unmasked with their flags set", 0x003f},
    {"every bit", 0xffff},
};

// One block with the caller's mode set around the call; returns the mode the
// call left. Out of line, so no arithmetic of the test moves into the mode.
__attribute__((noinline)) unsigned processUnder(unsigned mode, Stereo& s, size_t from,
                                                size_t frames) {
    float* inputs[2] = {s.in0.data() + from, s.in1.data() + from};
    float* outputs[2] = {s.out0.data() + from, s.out1.data() + from};
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    processReplacing(nullptr, inputs, outputs, static_cast<int32_t>(frames));
    const unsigned left = _mm_getcsr();
    _mm_setcsr(saved);
    return left;
}

// Subnormal samples of both signs, sums of normal samples that fall below the
// normal range, and the 1e-40 that round-toward-zero once turned negative.
Stereo subnormalInput() {
    std::mt19937 rng(17);
    Stereo s(1500);
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t sign = (rng() & 1) << 31;
        s.in0[i] = floatOf(sign | (rng() & 0x007fffff));
        s.in1[i] = floatOf(sign | (rng() & 0x007fffff));
        if (i % 5 == 0) {
            s.in0[i] = std::numeric_limits<float>::min();
            s.in1[i] = -floatOf(0x00800000 + (rng() & 0xff));
        }
        if (i % 7 == 0) {
            s.in0[i] = s.in1[i] = 1e-40f;
        }
    }
    return s;
}

// Equal inputs m whose clipper argument 1.4 m lies where the tanh evaluation
// decides most narrowly: its double tanh close to halfway between two floats,
// the halfway points between the table's sixteenths, the smallest magnitude
// evaluated, and the clamp at 10.
Stereo nearBoundaryInput() {
    std::vector<float> m;
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> exponent(-12.0f, 3.0f);
    while (m.size() < 400) {
        const float v = std::exp2(exponent(rng)) * ((rng() & 1) != 0 ? 1.0f : -1.0f);
        const double t = std::tanh(static_cast<double>(std::fabs(v * 1.4f)));
        uint64_t u;
        std::memcpy(&u, &t, sizeof u);
        const int64_t below = static_cast<int64_t>(u & ((1u << 29) - 1)) - (1 << 28);
        if (below > -(1 << 16) && below < (1 << 16)) {
            m.push_back(v);
        }
    }
    for (int k = -161; k <= 160; ++k) {
        const float x = (static_cast<float>(k) + 0.5f) / 16.0f;
        for (float v :
             {x / 1.4f, std::nextafter(x / 1.4f, 0.0f), std::nextafter(x / 1.4f, 20.0f)}) {
            m.push_back(v);
        }
    }
    for (float x : {0x1p-63f, 10.0f}) {
        for (float sign : {1.0f, -1.0f}) {
            const float v = sign * x / 1.4f;
            m.insert(m.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, 2.0f * v)});
        }
    }
    Stereo s(m.size());
    s.in0 = s.in1 = m;
    return s;
}

// Noise with NaNs, infinities and the largest floats in it.
Stereo nonFiniteInput() {
    Stereo s = noise(1500, 29, 2.0f);
    const float specials[] = {kNaN, -kNaN, floatOf(0x7f800001), kInf, -kInf, kMax, -kMax};
    for (size_t i = 0; i < s.size(); i += 11) {
        s.in0[i] = specials[(i / 11) % 7];
        if (i % 3 == 0) {
            s.in1[i] = specials[(i / 33) % 7];
        }
    }
    return s;
}

// How many samples differ from the expected bits, and the first; empty if none.
std::string differingSamples(const std::vector<float>& got, const std::vector<float>& want) {
    size_t count = 0;
    size_t first = 0;
    for (size_t i = got.size(); i-- > 0;) {
        if (bitsOf(got[i]) != bitsOf(want[i])) {
            ++count;
            first = i;
        }
    }
    if (count == 0) {
        return "";
    }
    char text[96];
    std::snprintf(text, sizeof text, "%zu samples, the first at %zu: %a for %a", count, first,
                  static_cast<double>(got[first]), static_cast<double>(want[first]));
    return text;
}

struct FpInput {
    const char* name;
    float amount;
    Stereo input;
};

// Whatever mode the caller left, every sample is the model's (computed in
// the default mode) and the caller gets its mode back, flags and all. The
// unmasked modes would trap in the call if it computed anything in them.
TEST_F(Processor, TheCallersFloatingPointModeChangesNoBitAndIsGivenBack) {
    ASSERT_EQ(_mm_getcsr() & ~0x3fu, 0x1f80u) << "the test itself needs the default mode";
    const FpInput inputs[] = {{"noise", 0.37f, noise(1500, 13, 4.0f)},
                              {"subnormal", 0.5f, subnormalInput()},
                              {"near a boundary", 0.0f, nearBoundaryInput()},
                              {"NaN and infinity", 1.0f, nonFiniteInput()}};
    for (const FpInput& input : inputs) {
        for (const FpMode& mode : kFpModes) {
            SCOPED_TRACE(std::string(input.name) + " input, " + mode.name);
            fillRing(31);
            writePos.store(95500); // the blocks cross the ring's end
            params[0].store(input.amount);
            reference::Model model = modelOfModule();
            Stereo s = input.input;
            Stereo expected = s;
            model.process(expected.in0.data(), expected.in1.data(), expected.out0.data(),
                          expected.out1.data(), static_cast<int32_t>(s.size()), input.amount);
            size_t from = 0;
            for (size_t frames : {size_t{1}, size_t{7}, size_t{256}, size_t{300}, s.size()}) {
                frames = std::min(frames, s.size() - from);
                EXPECT_EQ(processUnder(mode.csr, s, from, frames), mode.csr)
                    << "after the block at " << from;
                from += frames;
            }
            EXPECT_EQ(differingSamples(s.out0, expected.out0), "");
            EXPECT_EQ(differingSamples(s.out1, expected.out1), "");
            EXPECT_EQ(writePos.load(), model.writePos);
            std::vector<float> ring(kRingLength);
            for (int32_t i = 0; i < kRingLength; ++i) {
                ring[size_t(i)] = delayBuffer[i].load();
            }
            EXPECT_EQ(differingSamples(ring, model.ring), "") << "in the ring";
        }
    }
}

// Clipper arguments whose tanh the vector paths' fast evaluation, left to
// itself, rounds to the wrong float: it lands 11426 to 12931 double ulps below
// a rounding boundary (the first group) or 11712 to 12575 above one, and the
// boundary lies between it and the exact value. Only the window around the
// boundary (kSlack, 2^15 ulps each side) sends their steps to the exact
// evaluation; a window narrower than these distances, or on one side only,
// gives wrong bits. Found by running every float through the fast evaluation
// alone, the most distant ones kept that a clipper input can be (1.4 m for
// some float m); their negatives are checked too.
constexpr uint32_t kMisroundedAlone[] = {0x3a71e7a5, 0x3a71e7a3, 0x3a5e7739, 0x3cdf8c64,
                                         0x3c71f266, 0x3c722819, 0x3c7c5754, 0x3c6e77cf};

// The sample m whose clipper input at amount 0, kDrive m, is x.
float sampleGiving(float x) {
    float m = x / kDrive;
    for (int ulps = 0; ulps < 8 && m * kDrive != x; ++ulps) {
        m = std::nextafter(m, m * kDrive < x ? 2.0f * x : 0.0f);
    }
    return m;
}

// Each argument alone in a step of noise, at every place in a step, both signs:
// the whole step, the noise too, comes out as the model has it.
TEST_F(Processor, StepsNearATanhRoundingBoundaryTakeTheExactEvaluation) {
    params[0].store(0.0f); // the clipper input is kDrive m, whatever the taps
    std::vector<float> arguments;
    for (uint32_t bits : kMisroundedAlone) {
        arguments.push_back(floatOf(bits));
        arguments.push_back(-floatOf(bits));
    }
    Stereo s = noise(2000, 37, 0.5f);
    for (size_t k = 0; k < 100; ++k) {
        const float x = arguments[k % arguments.size()];
        const float m = sampleGiving(x);
        ASSERT_EQ(bitsOf(m * kDrive), bitsOf(x)) << "no sample gives " << x;
        // One argument every 19 frames: each lands on another lane of its step.
        s.in0[19 * k] = s.in1[19 * k] = m;
    }
    reference::Model model = modelOfModule();
    Stereo expected = s;
    process(s);
    model.process(expected.in0.data(), expected.in1.data(), expected.out0.data(),
                  expected.out1.data(), static_cast<int32_t>(s.size()), 0.0f);
    EXPECT_EQ(differingSamples(s.out0, expected.out0), "");
    EXPECT_EQ(differingSamples(s.out1, expected.out1), "");
}

// The longest delay whose taps come from the pass's own copy of the ring is
// one pass long; the right delays 254 to 259 (amounts a host may send beyond
// 1) straddle it. Blocks around a pass, from starts where that copy wraps
// round the ring's end: a copy one frame too long writes outside it, which
// AddressSanitizer reports.
TEST_F(Processor, RightDelaysAroundOnePassMatchTheModel) {
    struct Edge {
        float amount;
        int64_t right;
    };
    const Edge edges[] = {{12.3f, 254},  {12.36f, 255}, {12.42f, 256},
                          {12.47f, 257}, {12.52f, 258}, {12.6f, 259}};
    for (const Edge& e : edges) {
        ASSERT_EQ(reference::rightDelay(e.amount), e.right) << "amount " << e.amount;
        for (int32_t start : {0, 95800}) {
            for (size_t block : {255, 256, 257, 511, 513}) {
                SCOPED_TRACE(testing::Message() << "right delay " << e.right << ", start " << start
                                                << ", block " << block);
                fillRing(91);
                writePos.store(start);
                params[0].store(e.amount);
                reference::Model model = modelOfModule();
                Stereo s = noise(1500, 93);
                Stereo expected = s;
                for (size_t from = 0; from < s.size(); from += block) {
                    const size_t n = std::min(block, s.size() - from);
                    process(s, from, n);
                    model.process(expected.in0.data() + from, expected.in1.data() + from,
                                  expected.out0.data() + from, expected.out1.data() + from,
                                  static_cast<int32_t>(n), e.amount);
                }
                EXPECT_EQ(differingSamples(s.out0, expected.out0), "");
                EXPECT_EQ(differingSamples(s.out1, expected.out1), "");
                EXPECT_EQ(writePos.load(), model.writePos);
            }
        }
    }
}

} // namespace
