// The plug-in in a host of ours: the bundle loaded through lilv, its instances
// driven through the descriptor as hosts drive them, each against its own
// reference model, bit for bit.
#include "call_counter.h"
#include "float_bits.h"
#include "lilv_world.h"
#include "ports.h"
#include "reference_model.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace thudmore_lv2;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kRate = 48000.0;

// Noise in [-2, 2), salted with non-finite, huge and subnormal samples.
std::vector<float> noise(size_t n, unsigned seed) {
    const float specials[] = {kNaN, kInf, -kInf, 1e30f, 1e-40f, -0.0f};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = i % 89 == 7 ? specials[(i / 89) % 6] : uniform(rng);
    }
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
               return bitsOf(x) == bitsOf(y);
           });
}

// What the host asks for, as the plug-in takes it: the amount held to 0..1
// with NaN as 0, the power on above zero (lv2:toggled).
float heldAmount(float a) {
    if (std::isnan(a)) {
        return 0.0f;
    }
    return a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a;
}
bool powerOn(float p) {
    return p > 0.0f;
}

// One instance with its buffers and controls, as a host keeps them.
class Effect {
  public:
    explicit Effect(const LV2_Descriptor* d, bool connectControls = true)
        : d_(d), handle_(d->instantiate(d, kRate, LV2_BUNDLE "/", nullptr)) {
        if (handle_ == nullptr) {
            return;
        }
        if (connectControls) {
            d_->connect_port(handle_, kAmount, &amount);
            d_->connect_port(handle_, kPower, &power);
        }
        d_->activate(handle_);
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    ~Effect() {
        if (handle_ != nullptr) {
            d_->deactivate(handle_);
            d_->cleanup(handle_);
        }
    }
    bool ok() const { return handle_ != nullptr; }

    // One run on the given buffers; out may be in (in place).
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) {
        d_->connect_port(handle_, kInL, const_cast<float*>(inL));
        d_->connect_port(handle_, kInR, const_cast<float*>(inR));
        d_->connect_port(handle_, kOutL, outL);
        d_->connect_port(handle_, kOutR, outR);
        d_->run(handle_, frames);
    }
    void connect(Port port, float* data) { d_->connect_port(handle_, port, data); }
    void rawRun(uint32_t frames) { d_->run(handle_, frames); }
    void restart() {
        d_->deactivate(handle_);
        d_->activate(handle_);
    }

    float amount = kPorts[kAmount].defaultValue;
    float power = kPorts[kPower].defaultValue;

  private:
    const LV2_Descriptor* d_;
    LV2_Handle handle_;
};

// One instance and its model, fed the same blocks.
struct Pair {
    Effect effect;
    reference::Model model;
    std::vector<float> inL, inR, outL, outR, wantL, wantR;
    size_t at = 0;
    std::string failure;

    Pair(const LV2_Descriptor* d, size_t frames, unsigned seed)
        : effect(d), inL(noise(frames, seed)), inR(noise(frames, seed + 1)), outL(frames),
          outR(frames), wantL(frames), wantR(frames) {}

    // The next n frames at the controls set, in place or not.
    void block(uint32_t n, bool inPlace) {
        float* l = inPlace ? inL.data() + at : outL.data() + at;
        float* r = inPlace ? inR.data() + at : outR.data() + at;
        model.enabled = powerOn(effect.power);
        model.process(inL.data() + at, inR.data() + at, wantL.data() + at, wantR.data() + at,
                      static_cast<int32_t>(n), heldAmount(effect.amount));
        effect.run(inL.data() + at, inR.data() + at, l, r, n);
        if (inPlace) {
            std::copy(l, l + n, outL.data() + at);
            std::copy(r, r + n, outR.data() + at);
        }
        at += n;
    }

    // The first frame whose output differs from the model's, if any.
    ::testing::AssertionResult matches() const {
        for (size_t i = 0; i < at; ++i) {
            if (bitsOf(outL[i]) != bitsOf(wantL[i]) || bitsOf(outR[i]) != bitsOf(wantR[i])) {
                return ::testing::AssertionFailure()
                       << "frame " << i << ": " << outL[i] << " " << outR[i] << ", model "
                       << wantL[i] << " " << wantR[i];
            }
        }
        return ::testing::AssertionSuccess();
    }
};

class Lv2Host : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(world_.plugin(), nullptr);
        // Keeps the library loaded while the test drives the descriptor.
        loader_ = lilv_plugin_instantiate(world_.plugin(), kRate, nullptr);
        ASSERT_NE(loader_, nullptr);
        descriptor_ = lilv_instance_get_descriptor(loader_);
        ASSERT_STREQ(descriptor_->URI, kPluginUri);
    }
    void TearDown() override { lilv_instance_free(loader_); }

    lv2test::World world_;
    LilvInstance* loader_ = nullptr;
    const LV2_Descriptor* descriptor_ = nullptr;
};

TEST_F(Lv2Host, TwoInstancesNeverSeeEachOthersAudio) {
    constexpr size_t kFrames = 30000;
    Pair a(descriptor_, kFrames, 1);
    Pair b(descriptor_, kFrames, 3);
    ASSERT_TRUE(a.effect.ok() && b.effect.ok());
    // Mostly silence into b, so an echo of a's audio would stand out.
    std::fill(b.inL.begin(), b.inL.end(), 0.0f);
    std::fill(b.inR.begin(), b.inR.end(), 0.0f);
    b.inL[5000] = b.inR[5000] = 1.0f;
    a.effect.amount = 1.0f;
    b.effect.amount = 0.3f;
    const uint32_t sizes[] = {1, 64, 7, 512, 33, 4096};
    for (size_t k = 0; a.at < kFrames; ++k) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[k % 6], kFrames - a.at));
        a.block(n, k % 2 == 0);
        b.block(n, k % 3 == 0);
    }
    EXPECT_TRUE(a.matches());
    EXPECT_TRUE(b.matches());
}

// Blocks of 0 and 1 frames among longer ones, the controls changing between
// runs: amounts outside the range and NaN are held to it, the power follows
// lv2:toggled.
TEST_F(Lv2Host, ControlsChangingBetweenRunsOfAnyLength) {
    const struct {
        uint32_t frames;
        float amount;
        float power;
    } runs[] = {
        {0, 0.5f, 1.0f},   {1, 0.5f, 1.0f},   {0, 0.9f, 1.0f},    {1, 0.9f, 1.0f},
        {1, 0.1f, 1.0f},   {300, 0.7f, 1.0f}, {1, -0.5f, 1.0f},   {57, 1.5f, 1.0f},
        {0, kNaN, 1.0f},   {200, kNaN, 1.0f}, {1, kInf, 1.0f},    {80, -kInf, 1.0f},
        {33, -0.0f, 1.0f}, {64, 3e38f, 0.5f}, {40, 0.4f, 0.0f},   {1, 0.4f, -0.0f},
        {0, 0.4f, -1.0f},  {90, 0.6f, kNaN},  {70, 0.6f, 1e-30f}, {1, 0.6f, kInf},
        {1, 0.2f, -kInf},  {500, 0.2f, 1.0f}, {1, 1.0f, 1.0f},    {2000, 0.25f, 1.0f},
    };
    Pair p(descriptor_, 4000, 9);
    ASSERT_TRUE(p.effect.ok());
    bool inPlace = false;
    for (const auto& run : runs) {
        p.effect.amount = run.amount;
        p.effect.power = run.power;
        p.block(run.frames, inPlace = !inPlace);
        ASSERT_TRUE(p.matches()) << "after a run of " << run.frames << " at amount " << run.amount
                                 << ", power " << run.power;
    }
}

// Whatever mode the host's audio thread is in (every exception unmasked,
// denormals flushed, another rounding), a run gives the model's bits, raises
// nothing and hands the mode back, subnormal controls too.
TEST_F(Lv2Host, RunInAnyFloatingPointModeOfTheHost) {
    const unsigned modes[] = {0x0000, 0x9fc0, 0x7f80};
    const struct {
        float amount;
        float power;
    } controls[] = {{0.6f, 1.0f}, {1e-40f, 1.0f}, {0.6f, 1e-40f}};
    const unsigned callerMode = _mm_getcsr();
    for (unsigned mode : modes) {
        for (const auto& c : controls) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " amount " + std::to_string(c.amount) +
                         " power " + std::to_string(c.power));
            Pair p(descriptor_, 500, 31);
            ASSERT_TRUE(p.effect.ok());
            p.effect.amount = c.amount;
            p.effect.power = c.power;
            p.effect.run(p.inL.data(), p.inR.data(), p.outL.data(), p.outR.data(), 500);
            _mm_setcsr(mode);
            p.effect.run(p.inL.data(), p.inR.data(), p.outL.data(), p.outR.data(), 500);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(callerMode);
            EXPECT_EQ(after, mode);
            // The model hears the same two runs.
            std::vector<float> first(500), second(500);
            p.model.enabled = powerOn(c.power);
            p.model.process(p.inL.data(), p.inR.data(), first.data(), second.data(), 500,
                            heldAmount(c.amount));
            p.model.process(p.inL.data(), p.inR.data(), p.wantL.data(), p.wantR.data(), 500,
                            heldAmount(c.amount));
            p.at = 500;
            EXPECT_TRUE(p.matches());
        }
    }
}

// Controls the host never connected read as their defaults; a run with an
// audio buffer missing changes nothing; activation silences the ring.
TEST_F(Lv2Host, CarelessHostCalls) {
    constexpr uint32_t kFrames = 3000;
    const std::vector<float> inL = noise(kFrames, 21), inR = noise(kFrames, 22);
    std::vector<float> outL(kFrames), outR(kFrames), wantL(kFrames), wantR(kFrames);

    Effect bare(descriptor_, false);
    ASSERT_TRUE(bare.ok());
    bare.connect(kInL, const_cast<float*>(inL.data()));
    bare.connect(kInR, nullptr);
    bare.connect(kOutL, outL.data());
    bare.connect(kOutR, outR.data());
    bare.rawRun(kFrames);
    EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float x) { return bitsOf(x) == 0; }))
        << "a run with no right input wrote output";

    reference::Model model;
    bare.run(inL.data(), inR.data(), outL.data(), outR.data(), kFrames);
    model.process(inL.data(), inR.data(), wantL.data(), wantR.data(), kFrames,
                  kPorts[kAmount].defaultValue);
    EXPECT_TRUE(sameBits(outL, wantL) && sameBits(outR, wantR)) << "unconnected controls";

    // After a restart, the same input gives what a fresh instance gives.
    bare.restart();
    bare.run(inL.data(), inR.data(), outL.data(), outR.data(), kFrames);
    reference::Model fresh;
    fresh.process(inL.data(), inR.data(), wantL.data(), wantR.data(), kFrames,
                  kPorts[kAmount].defaultValue);
    EXPECT_TRUE(sameBits(outL, wantL) && sameBits(outR, wantR)) << "after a restart";
}

// run allocates nothing and takes no lock, at any length and any control value.
TEST_F(Lv2Host, RunAllocatesNothingAndTakesNoLock) {
    constexpr uint32_t kLongest = 4096;
    std::vector<float> left = noise(kLongest, 31), right = noise(kLongest, 32);
    std::vector<float> outL(kLongest), outR(kLongest);
    Effect effect(descriptor_);
    ASSERT_TRUE(effect.ok());
    const float amounts[] = {0.0f, 0.5f, 1.0f, -3.0f, 7.0f, kNaN, kInf};
    callcount::Tally total;
    for (uint32_t n = 0; n <= kLongest; ++n) {
        effect.amount = amounts[n % 7];
        effect.power = n % 5 == 0 ? 0.0f : 1.0f;
        float* l = n % 2 == 0 ? left.data() : outL.data();
        float* r = n % 2 == 0 ? right.data() : outR.data();
        const callcount::Tally t =
            callcount::during([&] { effect.run(left.data(), right.data(), l, r, n); });
        for (int k = 0; k < callcount::kKinds; ++k) {
            total.calls[k] += t.calls[k];
        }
    }
    EXPECT_TRUE(total.none()) << total.describe();
}

// Many instances at once, as hosts use them: made and destroyed on one thread,
// run on others, while more come and go on yet another. Every instance's
// output is its own model's. Meant for the sanitizer builds above all.
TEST_F(Lv2Host, ManyInstancesOnSeveralThreads) {
    constexpr int kRunners = 4;
    constexpr int kPerRunner = 4;
    constexpr size_t kFrames = 20000;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < kRunners * kPerRunner; ++i) {
        pairs.push_back(std::make_unique<Pair>(descriptor_, kFrames, 100 + 2 * i));
        ASSERT_TRUE(pairs.back()->effect.ok());
        pairs.back()->effect.amount = static_cast<float>(i) / (kRunners * kPerRunner - 1);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0};
    std::thread churn([&] {
        while (!stop.load()) {
            Effect e(descriptor_);
            if (!e.ok()) {
                break;
            }
            float buffer[64] = {};
            e.run(buffer, buffer, buffer, buffer, 64);
            churned.fetch_add(1);
        }
    });
    std::vector<std::thread> runners;
    for (int r = 0; r < kRunners; ++r) {
        runners.emplace_back([&, r] {
            for (uint32_t k = 0; pairs[r * kPerRunner]->at < kFrames; ++k) {
                for (int j = 0; j < kPerRunner; ++j) {
                    Pair& p = *pairs[r * kPerRunner + j];
                    p.block(
                        static_cast<uint32_t>(std::min<size_t>(1 + (k * 37) % 700, kFrames - p.at)),
                        k % 2 == 0);
                }
            }
        });
    }
    for (std::thread& t : runners) {
        t.join();
    }
    stop.store(true);
    churn.join();
    EXPECT_GT(churned.load(), 0);
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_TRUE(pairs[i]->matches()) << "instance " << i;
    }
}

} // namespace
