// A long and varied host session for the real-time checks: every block size
// from 1 to 4096 on separate and on in-place buffers, the amount stepping
// through values inside and far outside 0..1, the power flipped at random
// between blocks, input noise salted with non-finite, huge and subnormal
// samples, and the calls a careless host makes with missing buffers.
#pragma once

#include "plugin.h"
#include "vst2.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace rtsafety {

constexpr int32_t kMaxBlock = 4096;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kAmounts[] = {0.0f,
                              0.25f,
                              0.5f,
                              1.0f,
                              -0.5f,
                              2.0f,
                              -1e9f,
                              3e38f,
                              1e-40f,
                              -0.0f,
                              kInf,
                              -kInf,
                              std::numeric_limits<float>::quiet_NaN()};
constexpr size_t kAmountCount = sizeof kAmounts / sizeof kAmounts[0];

class Session {
  public:
    Session() : in_(4, std::vector<float>(kMaxBlock)), out_(2, std::vector<float>(kMaxBlock)) {
        const float specials[] = {
            std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 1e30f, 1e-40f, -0.0f};
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (auto& channel : in_) {
            for (size_t i = 0; i < channel.size(); ++i) {
                channel[i] = i % 97 == 5 ? specials[(i / 97) % 6] : noise(rng);
            }
        }
    }

    // Calls process(inputs, outputs, frames) once per block; everything the
    // host does between blocks happens outside those calls.
    template <class Process> void run(AEffect* effect, bool flipPower, Process&& process) {
        std::mt19937 coin(5);
        for (int32_t frames = 1; frames <= kMaxBlock; ++frames) {
            effect->setParameter(effect, 0, kAmounts[frames % kAmountCount]);
            if (flipPower) {
                effectEnabled.store((coin() & 1) != 0);
            }
            if (frames % 3 == 0) {
                // In place: the host hands the same arrays for input and output.
                float* io[2] = {in_[2].data(), in_[3].data()};
                process(io, io, frames);
            } else {
                float* ins[2] = {in_[0].data(), in_[1].data()};
                float* outs[2] = {out_[0].data(), out_[1].data()};
                process(ins, outs, frames);
            }
        }
        effectEnabled.store(true);
        float* ins[2] = {in_[0].data(), in_[1].data()};
        float* outs[2] = {out_[0].data(), out_[1].data()};
        float* noLeft[2] = {nullptr, in_[1].data()};
        float* noRight[2] = {out_[0].data(), nullptr};
        process(nullptr, outs, 64);
        process(ins, nullptr, 64);
        process(noLeft, outs, 64);
        process(ins, noRight, 64);
        process(ins, outs, 0);
        process(ins, outs, -1);
        process(ins, outs, std::numeric_limits<int32_t>::min());
    }

  private:
    std::vector<std::vector<float>> in_; // two separate inputs, two in-place channels
    std::vector<std::vector<float>> out_;
};

} // namespace rtsafety
