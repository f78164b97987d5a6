// Two instances processing on two threads while a third plays the editor and
// the host, changing the amount and the power state. The tsan preset runs this
// file under ThreadSanitizer, which fails the run on any data race.
#include "module_state.h"
#include "plugin.h"
#include "reference_model.h"
#include "vst2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/time.h>

namespace {

constexpr float kAmounts[] = {0.0f, 0.25f, 0.5f, 1.0f};
constexpr float kMono[] = {0.25f, -0.375f}; // each processing thread's constant mono sum

// Every value a powered sample can take, whatever the interleaving: one of the
// amounts, and a tap holding the ring's initial zero or either thread's sample.
std::vector<float> poweredOutputs(float m) {
    std::vector<float> values;
    for (float a : kAmounts) {
        for (float t : {0.0f, kMono[0], kMono[1]}) {
            values.push_back(reference::clip(m, t, a));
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

// Flips the power from a timer signal on the processing thread itself, so the
// change lands inside blocks even when the flipping thread gets no core of
// its own.
void flipPower(int) {
    effectEnabled.store(!effectEnabled.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

class AlarmFlipper {
  public:
    AlarmFlipper() {
        struct sigaction action {};
        action.sa_handler = flipPower;
        action.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &action, &saved_);
        const itimerval every20us{{0, 20}, {0, 20}};
        setitimer(ITIMER_REAL, &every20us, nullptr);
    }
    ~AlarmFlipper() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }

  private:
    struct sigaction saved_ {};
};

// One instance while another thread and a timer flip the power, so the state
// changes inside blocks. Mono sums of 2 and more cannot be clipper outputs, so
// each output sample tells whether it was processed; the model, run with that
// same pattern, must then give every bit and leave the same ring.
TEST_F(Threads, PowerFlipsInsideBlocksMatchTheModelSampleBySample) {
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    reference::Model model = modelOfModule();

    std::atomic<bool> stop{false};
    // The alarm goes to this thread alone: the flipper starts with it blocked.
    sigset_t alarm;
    sigset_t mask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &mask);
    std::thread flipper([&] {
        while (!stop.load()) {
            flipPower(0);
        }
    });
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    std::optional<AlarmFlipper> alarms(std::in_place);

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> level(2.0f, 3.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int32_t> blockSize(1, 4096);
    long processed = 0;
    long bypassed = 0;
    long mixedSides = 0;
    long changes = 0; // inside blocks
    long mismatches = 0;
    for (int block = 0; block < 400; ++block) {
        const int32_t n = blockSize(rng);
        const float a = unit(rng);
        effect->setParameter(effect, 0, a);
        std::vector<float> in0(n), in1(n), out0(n), out1(n);
        for (int32_t i = 0; i < n; ++i) {
            in0[i] = level(rng);
            in1[i] = level(rng);
        }
        float* inputs[2] = {in0.data(), in1.data()};
        float* outputs[2] = {out0.data(), out1.data()};
        effect->processReplacing(effect, inputs, outputs, n);

        bool wasEnabled = false;
        for (int32_t i = 0; i < n; ++i) {
            const float m = 0.5f * (in0[i] + in1[i]);
            const bool offL = out0[i] == m;
            const bool offR = out1[i] == m;
            mixedSides += offL != offR ? 1 : 0;
            model.enabled = !offL;
            float expectL;
            float expectR;
            model.process(&in0[i], &in1[i], &expectL, &expectR, 1, a);
            mismatches += std::memcmp(&expectL, &out0[i], sizeof expectL) != 0 ||
                                  std::memcmp(&expectR, &out1[i], sizeof expectR) != 0
                              ? 1
                              : 0;
            (offL ? bypassed : processed) += 1;
            changes += i > 0 && model.enabled != wasEnabled ? 1 : 0;
            wasEnabled = model.enabled;
        }
    }
    alarms.reset();
    stop.store(true);
    flipper.join();

    // Without a change inside a block this test would not test its point.
    EXPECT_GT(changes, 0) << "of " << processed + bypassed << " samples, " << bypassed
                          << " bypassed";
    EXPECT_EQ(mixedSides, 0);
    EXPECT_EQ(mismatches, 0) << "of " << processed + bypassed << " samples, " << bypassed
                             << " bypassed, " << changes << " changes inside blocks";
    EXPECT_EQ(writePos.load(), model.writePos);
    for (int32_t i = 0; i < kRingLength; ++i) {
        ASSERT_EQ(delayBuffer[i].load(), model.ring[i]) << "slot " << i;
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

// A host replacing its plug-in: one thread closes the instance and creates the
// next, which gets the closed record back, while the audio thread still holds
// the old pointer and keeps calling through its fields. At no instant may the
// record read as anything but ours; under ThreadSanitizer any store into it
// while the audio thread reads it is a race.
TEST_F(Threads, AReissuedRecordStaysWholeForAThreadStillUsingIt) {
    AEffect* stale = VSTPluginMain(nullptr);
    ASSERT_NE(stale, nullptr);
    const AEffect whole = *stale;

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    long calls = 0;
    std::atomic<long> callsMeanwhile{0};
    long broken = 0;
    std::thread audio([&] {
        std::vector<float> in(64, 0.25f), outL(64), outR(64);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        char name[16];
        started.store(true);
        for (bool last = false; !last;) {
            last = done.load();
            // Looked at more often than called, to catch a change however brief.
            for (int look = 0; look < 8; ++look) {
                broken += std::memcmp(stale, &whole, sizeof(AEffect)) != 0 ? 1 : 0;
            }
            const DispatcherProc dispatch = stale->dispatcher;
            const GetParameterProc get = stale->getParameter;
            const ProcessProc process = stale->processReplacing;
            if (dispatch == nullptr || get == nullptr || process == nullptr) {
                ++broken;
                continue;
            }
            dispatch(stale, effGetEffectName, 0, 0, name, 0.0f);
            get(stale, 0);
            process(stale, inputs, outputs, 64);
            ++calls;
            if (!last) {
                callsMeanwhile.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    long reissued = 0;
    AEffect* live = stale;
    // Until both threads have had their share of the time together.
    for (int i = 0; i < 2000000 && (i < 500000 || callsMeanwhile.load() < 20000); ++i) {
        live->dispatcher(live, effClose, 0, 0, nullptr, 0.0f);
        live = VSTPluginMain(nullptr);
        if (live == nullptr) {
            ADD_FAILURE() << "no record at round " << i;
            break;
        }
        reissued += live == stale ? 1 : 0;
    }
    done.store(true);
    audio.join();
    if (live != nullptr) {
        live->dispatcher(live, effClose, 0, 0, nullptr, 0.0f);
    }

    EXPECT_EQ(broken, 0) << "of " << calls << " rounds of calls";
    EXPECT_GT(reissued, 0) << "the closed record never came back";
    EXPECT_GE(callsMeanwhile.load(), 20000) << "too few calls overlapped the replacing";
}

} // namespace
