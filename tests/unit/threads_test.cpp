// Two instances processing on two threads while a third plays the editor and
// the host, changing the amount and the power state. The tsan preset runs this
// file under ThreadSanitizer, which fails the run on any data race.
#include "exact_tanh.h"
#include "module_state.h"
#include "plugin.h"
#include "vst2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr float kAmounts[] = {0.0f, 0.25f, 0.5f, 1.0f};
constexpr float kMono[] = {0.25f, -0.375f}; // each processing thread's constant mono sum

// Every value a powered sample can take, whatever the interleaving: one of the
// amounts, and a tap holding the ring's initial zero or either thread's sample.
std::vector<float> poweredOutputs(float m) {
    std::vector<float> values;
    for (float a : kAmounts) {
        for (float t : {0.0f, kMono[0], kMono[1]}) {
            values.push_back(exactTanh((((0.7f + a) * t) * a + m) * 1.4f));
        }
    }
    return values;
}

bool contains(const std::vector<float>& values, float x) {
    return std::find(values.begin(), values.end(), x) != values.end();
}

struct Result {
    long samples = 0;
    long bypassed = 0;
    long bad = 0;
};

void processLoop(AEffect* effect, float m, const std::atomic<bool>& writerDone, Result& result) {
    const std::vector<float> powered = poweredOutputs(m);
    std::vector<float> in(128, m), outL(128), outR(128);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    for (int block = 0; block < 2000 || !writerDone.load(); ++block) {
        effect->processReplacing(effect, inputs, outputs, 128);
        for (size_t i = 0; i < in.size(); ++i) {
            // The power state is read once per sample, so both sides agree.
            const bool off = outL[i] == m && outR[i] == m;
            const bool on = contains(powered, outL[i]) && contains(powered, outR[i]);
            result.bad += off || on ? 0 : 1;
            result.bypassed += off ? 1 : 0;
        }
        result.samples += static_cast<long>(in.size());
    }
}

using Threads = ModuleStateTest;

TEST_F(Threads, TwoInstancesAndAWriterKeepEveryOutputValid) {
    for (float m : kMono) {
        ASSERT_FALSE(contains(poweredOutputs(m), m)) << "bypass must be told apart from power on";
    }
    AEffect* a = VSTPluginMain(nullptr);
    AEffect* b = VSTPluginMain(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->dispatcher(a, effOpen, 0, 0, nullptr, 0.0f);
    b->dispatcher(b, effOpen, 0, 0, nullptr, 0.0f);

    std::atomic<bool> writerDone{false};
    long badReads = 0;
    Result ra, rb;
    std::thread ta(processLoop, a, kMono[0], std::cref(writerDone), std::ref(ra));
    std::thread tb(processLoop, b, kMono[1], std::cref(writerDone), std::ref(rb));
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            const float amount = kAmounts[i % 4];
            a->setParameter(a, 0, amount);
            badReads += b->getParameter(b, 0) == amount ? 0 : 1;
            if (i % 7 == 0) {
                effectEnabled.store(!effectEnabled.load(std::memory_order_relaxed),
                                    std::memory_order_relaxed);
            }
            std::this_thread::yield();
        }
        writerDone.store(true);
    });
    writer.join();
    ta.join();
    tb.join();

    EXPECT_EQ(ra.bad, 0) << "of " << ra.samples << " samples, " << ra.bypassed << " bypassed";
    EXPECT_EQ(rb.bad, 0) << "of " << rb.samples << " samples, " << rb.bypassed << " bypassed";
    EXPECT_EQ(badReads, 0);
    const int32_t pos = writePos.load();
    EXPECT_GE(pos, 0);
    EXPECT_LT(pos, kRingLength);
    for (int32_t i = 0; i < kRingLength; ++i) {
        const float x = delayBuffer[i].load();
        ASSERT_TRUE(x == 0.0f || x == kMono[0] || x == kMono[1]) << "slot " << i << ": " << x;
    }
    a->dispatcher(a, effClose, 0, 0, nullptr, 0.0f);
    b->dispatcher(b, effClose, 0, 0, nullptr, 0.0f);
}

} // namespace
