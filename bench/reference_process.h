// What both processor benchmarks measure beside processReplacing: the same
// noise at the same block sizes, the algorithm written the straightforward
// way with the C runtime's tanhf, and a plain copy of the data as the floor;
// and the input level that costs processReplacing most.
#pragma once

#include "exact_tanh.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace bench {

constexpr int kBlocks[] = {32, 128, 512, 4096};

struct Buffers {
    explicit Buffers(int frames) : in0(frames), in1(frames), out0(frames), out1(frames) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int i = 0; i < frames; ++i) {
            in0[i] = noise(rng);
            in1[i] = noise(rng);
        }
        ins[0] = in0.data();
        ins[1] = in1.data();
        outs[0] = out0.data();
        outs[1] = out1.data();
    }
    std::vector<float> in0, in1, out0, out1;
    float* ins[2];
    float* outs[2];
};

// The C runtime's tanhf.
struct RuntimeTanh {
    float operator()(float x) const { return std::tanh(x); }
};

// The algorithm as written, one sample at a time, with the C runtime's tanhf;
// a unit test runs it with the reference model's tanh against the model.
template <typename Tanh = RuntimeTanh> struct ReferenceWith {
    static constexpr int kLength = 96000;
    float ring[kLength] = {};
    int pos = 0;
    static int wrap(int x, int n) {
        while (x < 0) {
            x += n;
        }
        while (x >= n) {
            x -= n;
        }
        return x;
    }
    void process(float** in, float** out, int frames, float a, bool enabled) {
        for (int i = 0; i < frames; ++i) {
            const float m = 0.5f * (in[0][i] + in[1][i]);
            if (!enabled) {
                out[0][i] = m;
                out[1][i] = m;
                continue;
            }
            ring[pos] = m;
            const int dL = static_cast<int>(12.0f * a) + 18;
            const int dR = static_cast<int>(18.0f * a) + 33;
            const float tL = ring[wrap(pos - dL, kLength)];
            const float tR = ring[wrap(pos - dR, kLength)];
            float yL = ((0.7f + a) * tL) * a + m;
            float yR = ((0.7f + a) * tR) * a + m;
            yL = Tanh()(yL * 1.4f);
            yR = Tanh()(yR * 1.4f);
            out[0][i] = std::isfinite(yL) ? yL : 0.0f;
            out[1][i] = std::isfinite(yR) ? yR : 0.0f;
            if (++pos > kLength - 1) {
                pos = 0;
            }
        }
    }
};
using Reference = ReferenceWith<>;

// A held level m whose clipper input at amount a, 1.4 ((0.7 + a) m a + m), has
// a tanh within 2^13 double ulps of half-way between two floats: within the
// window in which both vector paths leave a lane to the exact evaluation,
// whatever their own error. Every step of a block of it takes that evaluation.
inline float nearBoundaryLevel(float a) {
    for (float m = 0.25f;; m = std::nextafter(m, 1.0f)) {
        const float x = (((0.7f + a) * m) * a + m) * 1.4f;
        const double t = exact_tanh_detail::tanhNear(x);
        uint64_t u;
        std::memcpy(&u, &t, sizeof u);
        const int64_t below = static_cast<int64_t>(u & ((uint64_t{1} << 29) - 1));
        if (std::llabs(below - (int64_t{1} << 28)) < (int64_t{1} << 13)) {
            return m;
        }
    }
}

inline void copyFloor(Buffers& b, int frames) {
    std::memcpy(b.outs[0], b.ins[0], sizeof(float) * frames);
    std::memcpy(b.outs[1], b.ins[1], sizeof(float) * frames);
}

} // namespace bench
