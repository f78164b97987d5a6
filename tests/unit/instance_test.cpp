// The per-instance core (dsp/instance.h) against the model, bit for bit: every
// amount it holds to 0..1, block sizes about a pass and the history's length,
// starting positions across the history's wrap, the power off for some
// blocks, the caller's floating-point mode, and both instruction-set paths.
// Then the host's bypass for every way a host shares its four arrays.
#include "instance.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using thudmore::InstanceCore;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> noise(size_t n, uint32_t seed, float range) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-range, range);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

bool sameBits(const float* a, const float* b, size_t n) {
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// The amount the core plays for a host's value.
float held(float a) {
    return std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 1.0f);
}

std::vector<ProcessorPath> supportedPaths() {
    std::vector<ProcessorPath> paths;
    for (ProcessorPath p : {ProcessorPath::sse2, ProcessorPath::avx2}) {
        if (processorPathSupported(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

// A host's own SSE mode: flush to zero, denormals as zero, round toward zero.
constexpr unsigned kHostMode = 0x1f80 | 0x8000 | 0x0040 | 0x6000;

TEST(InstanceCore, MatchesTheModelBitForBit) {
    const float amounts[] = {0.0f, 0.25f, 0.5f, 0.6f, 1.0f, -0.0f, 1.5f, -2.0f, kNaN};
    const int blocks[] = {1, 5, 63, 64, 65, 256, 257, 1000};
    // Frames before the compared ones, so that the compared ones start at
    // other places in the history and cross its wrap at other frames.
    const int prerolls[] = {0, 13, 63};
    const unsigned modes[] = {0x1f80, kHostMode};
    constexpr size_t kFrames = 2100;
    const std::vector<float> in0 = noise(kFrames, 1, 2.0f), in1 = noise(kFrames, 2, 2.0f);
    const unsigned callerMode = _mm_getcsr();
    for (ProcessorPath path : supportedPaths()) {
        ASSERT_TRUE(setProcessorPath(path));
        for (float amount : amounts) {
            for (int block : blocks) {
                for (int preroll : prerolls) {
                    for (unsigned mode : modes) {
                        SCOPED_TRACE(std::string(path == ProcessorPath::avx2 ? "avx2" : "sse2") +
                                     " amount " + std::to_string(amount) + " block " +
                                     std::to_string(block) + " preroll " + std::to_string(preroll) +
                                     " mode " + std::to_string(mode));
                        InstanceCore core;
                        reference::Model model;
                        std::vector<float> out0(kFrames), out1(kFrames);
                        std::vector<float> want0(kFrames), want1(kFrames);
                        core.process(amount, true, in0.data(), in1.data(), out0.data(), out1.data(),
                                     preroll);
                        model.process(in0.data(), in1.data(), want0.data(), want1.data(), preroll,
                                      held(amount));
                        // Every seventh block with the power off.
                        int n = 0;
                        for (size_t done = preroll; done < kFrames; done += block, ++n) {
                            const int frames =
                                static_cast<int>(std::min<size_t>(block, kFrames - done));
                            const bool power = n % 7 != 3;
                            _mm_setcsr(mode);
                            core.process(amount, power, &in0[done], &in1[done], &out0[done],
                                         &out1[done], frames);
                            const unsigned after = _mm_getcsr();
                            _mm_setcsr(callerMode);
                            ASSERT_EQ(after, mode);
                            model.enabled = power;
                            model.process(&in0[done], &in1[done], &want0[done], &want1[done],
                                          frames, held(amount));
                        }
                        ASSERT_TRUE(sameBits(out0.data(), want0.data(), kFrames));
                        ASSERT_TRUE(sameBits(out1.data(), want1.data(), kFrames));
                    }
                }
            }
        }
    }
    chooseProcessorPath();
}

// A subnormal amount under a caller's mode with every exception unmasked and
// denormals kept: nothing raised, no flag left, the model's bits.
TEST(InstanceCore, ASubnormalAmountRaisesNothingTheCallerUnmasked) {
    constexpr int kFrames = 300;
    const float amount = 1e-40f;
    const std::vector<float> in0 = noise(kFrames, 3, 1.0f), in1 = noise(kFrames, 4, 1.0f);
    std::vector<float> out0(kFrames), out1(kFrames), want0(kFrames), want1(kFrames);
    InstanceCore core;
    const unsigned callerMode = _mm_getcsr();
    _mm_setcsr(0x0000);
    core.process(amount, true, in0.data(), in1.data(), out0.data(), out1.data(), kFrames);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(callerMode);
    EXPECT_EQ(after, 0x0000u);
    reference::Model model;
    model.process(in0.data(), in1.data(), want0.data(), want1.data(), kFrames, held(amount));
    EXPECT_TRUE(sameBits(out0.data(), want0.data(), kFrames));
    EXPECT_TRUE(sameBits(out1.data(), want1.data(), kFrames));
}

// The host's bypass: the outputs are the untouched inputs whichever arrays are
// shared, and afterwards the effect goes on as if it had heard the bypassed
// input with the power on (and nothing with it off).
TEST(InstanceCore, BypassPlaysTheInputForEveryWayTheArraysAreShared) {
    enum Sharing { separate, inPlace, crossed, oneInput, oneArray };
    const struct {
        const char* name;
        Sharing sharing;
    } cases[] = {
        {"separate arrays", separate},
        {"in place", inPlace},
        {"crossed: output 0 is input 1's array, output 1 input 0's", crossed},
        {"one input array for both", oneInput},
        {"one array for all four", oneArray},
    };
    constexpr int kBefore = 100, kBypassed = 600, kAfter = 300; // the bypass crosses a pass
    const std::vector<float> left = noise(kBypassed, 3, 1.0f), right = noise(kBypassed, 4, 1.0f);
    const std::vector<float> warm0 = noise(kBefore, 5, 1.0f), warm1 = noise(kBefore, 6, 1.0f);
    const std::vector<float> next0 = noise(kAfter, 7, 1.0f), next1 = noise(kAfter, 8, 1.0f);
    constexpr float kAmount = 1.0f;
    for (const auto& c : cases) {
        for (bool power : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (power ? ", power on" : ", power off"));
            InstanceCore core;
            reference::Model model;
            std::vector<float> scratch0(kBefore), scratch1(kBefore);
            core.process(kAmount, true, warm0.data(), warm1.data(), scratch0.data(),
                         scratch1.data(), kBefore);
            model.process(warm0.data(), warm1.data(), scratch0.data(), scratch1.data(), kBefore,
                          kAmount);

            std::vector<float> a = left, b = right, x(kBypassed, -1.0f), y(kBypassed, -1.0f);
            const float *in0 = a.data(), *in1 = b.data();
            float *out0 = x.data(), *out1 = y.data();
            std::vector<float> want0 = left, want1 = right;
            switch (c.sharing) {
            case separate:
                break;
            case inPlace:
                out0 = a.data();
                out1 = b.data();
                break;
            case crossed:
                out0 = b.data();
                out1 = a.data();
                break;
            case oneInput:
                in1 = a.data();
                want1 = left;
                break;
            case oneArray:
                in1 = out0 = out1 = a.data();
                want1 = left;
                break;
            }
            core.bypass(power, in0, in1, out0, out1, kBypassed);
            EXPECT_TRUE(sameBits(out0, want0.data(), kBypassed)) << "left";
            EXPECT_TRUE(sameBits(out1, want1.data(), kBypassed)) << "right";

            model.enabled = power;
            std::vector<float> heard0(kBypassed), heard1(kBypassed);
            model.process(want0.data(), want1.data(), heard0.data(), heard1.data(), kBypassed,
                          kAmount);
            model.enabled = true;
            std::vector<float> got0(kAfter), got1(kAfter), expect0(kAfter), expect1(kAfter);
            core.process(kAmount, true, next0.data(), next1.data(), got0.data(), got1.data(),
                         kAfter);
            model.process(next0.data(), next1.data(), expect0.data(), expect1.data(), kAfter,
                          kAmount);
            EXPECT_TRUE(sameBits(got0.data(), expect0.data(), kAfter)) << "after, left";
            EXPECT_TRUE(sameBits(got1.data(), expect1.data(), kAfter)) << "after, right";
        }
    }
}

// reset is a fresh start: what came before leaves no echo.
TEST(InstanceCore, ResetSilencesTheHistory) {
    const std::vector<float> loud = noise(500, 9, 1.0f), in = noise(200, 10, 1.0f);
    InstanceCore core;
    std::vector<float> o0(500), o1(500), got0(200), got1(200), want0(200), want1(200);
    core.process(1.0f, true, loud.data(), loud.data(), o0.data(), o1.data(), 500);
    core.reset();
    core.process(1.0f, true, in.data(), in.data(), got0.data(), got1.data(), 200);
    reference::Model model;
    model.process(in.data(), in.data(), want0.data(), want1.data(), 200, 1.0f);
    EXPECT_TRUE(sameBits(got0.data(), want0.data(), 200));
    EXPECT_TRUE(sameBits(got1.data(), want1.data(), 200));
}

} // namespace
