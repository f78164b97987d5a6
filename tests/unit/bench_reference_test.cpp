// The benchmarks' straightforward version of the effect (bench/reference_process.h)
// against the reference model. With the model's tanh in place of the C
// runtime's, every other step of it (the mono sum, the delays, the ring, the
// gain, silence for what is not finite, the power) must give the model's bits,
// so what the benchmarks compare with is the same effect.
#include "float_bits.h"
#include "reference_model.h"
#include "reference_process.h"
#include "reference_tanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

struct ModelTanh {
    float operator()(float x) const { return reference::tanh(x); }
};

std::vector<uint32_t> bitsOf(const std::vector<float>& v) {
    std::vector<uint32_t> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [](float x) { return ::bitsOf(x); });
    return out;
}

// Blocks of noise with now and then a non-finite sample, across the ring's
// end, at amounts in and beyond 0..1, the power off now and then.
TEST(BenchReference, GivesTheModelsBitsWithTheModelsTanh) {
    auto straightforward = std::make_unique<bench::ReferenceWith<ModelTanh>>();
    reference::Model model;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
    const float amounts[] = {0.5f, 0.0f, 1.0f, 0.37f, 2.0f, -0.5f, 30.0f};
    size_t total = 0;
    for (int block = 0; total < 120000; ++block) {
        const float a = amounts[block % std::size(amounts)];
        const bool enabled = block % 11 != 10;
        const int32_t n = 1 + static_cast<int32_t>(rng() % 4096);
        std::vector<float> in0(n), in1(n);
        for (int32_t i = 0; i < n; ++i) {
            in0[i] = noise(rng);
            in1[i] = noise(rng);
        }
        in0[rng() % n] = std::numeric_limits<float>::quiet_NaN();
        in1[rng() % n] = std::numeric_limits<float>::infinity();
        std::vector<float> got0(n), got1(n), want0(n), want1(n);
        float* ins[] = {in0.data(), in1.data()};
        float* outs[] = {got0.data(), got1.data()};
        straightforward->process(ins, outs, n, a, enabled);
        model.enabled = enabled;
        model.process(in0.data(), in1.data(), want0.data(), want1.data(), n, a);
        ASSERT_EQ(bitsOf(got0), bitsOf(want0)) << "block " << block << " at amount " << a;
        ASSERT_EQ(bitsOf(got1), bitsOf(want1)) << "block " << block << " at amount " << a;
        total += static_cast<size_t>(n);
    }
}

} // namespace
