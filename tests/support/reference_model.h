// A plain, per-sample model of the effect, written straight from the algorithm
// and kept deliberately naive (wrap by repeated add/subtract, 64-bit index
// arithmetic), so the processor can be compared with it bit for bit. It uses
// nothing of the plug-in's sources, its tanh included. Every suite that needs
// the effect's expected output calls it.
#pragma once

#include "reference_tanh.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace reference {

constexpr int32_t kRingLength = 96000;

inline int64_t wrap(int64_t x, int64_t n) {
    while (x < 0) {
        x += n;
    }
    while (x >= n) {
        x -= n;
    }
    return x;
}

// Truncation toward zero. A product that no int32 holds (huge, infinite, NaN)
// becomes INT32_MIN: the plug-in's own choice, the value x86's conversion gives.
inline int32_t truncate(float x) {
    if (x >= -2147483648.0f && x < 2147483648.0f) {
        return static_cast<int32_t>(x);
    }
    return std::numeric_limits<int32_t>::min();
}

inline int64_t leftDelay(float a) {
    return int64_t{truncate(12.0f * a)} + 18;
}
inline int64_t rightDelay(float a) {
    return int64_t{truncate(18.0f * a)} + 33;
}

// One output sample: the mono sum m and the tap t (the delayed mono sum one
// side reads) at amount a, through the clipper; what is not finite is silence.
inline float clip(float m, float t, float a) {
    const float y = tanh((((0.7f + a) * t) * a + m) * 1.4f);
    return std::isfinite(y) ? y : 0.0f;
}

struct Model {
    std::vector<float> ring = std::vector<float>(kRingLength, 0.0f);
    int32_t writePos = 0;
    bool enabled = true;

    // One host block at amount a, with the power state fixed for the block.
    // Reads both inputs of a sample before writing its outputs, so the
    // buffers may alias.
    void process(const float* in0, const float* in1, float* out0, float* out1, int32_t frames,
                 float a) {
        for (int32_t i = 0; i < frames; ++i) {
            const float m = 0.5f * (in0[i] + in1[i]);
            if (!enabled) {
                out0[i] = m;
                out1[i] = m;
                continue;
            }
            ring[writePos] = m;
            const float tL = ring[wrap(int64_t{writePos} - leftDelay(a), kRingLength)];
            const float tR = ring[wrap(int64_t{writePos} - rightDelay(a), kRingLength)];
            out0[i] = clip(m, tL, a);
            out1[i] = clip(m, tR, a);
            writePos = writePos + 1;
            if (writePos > kRingLength - 1) {
                writePos = 0;
            }
        }
    }
};

} // namespace reference
