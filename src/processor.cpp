#include "processor.h"

#include "exact_tanh.h"
#include "plugin.h"

#include <cmath>
#include <cstdint>
#include <limits>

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

float saturate(float x) {
    return exactTanh(x);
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

} // namespace

void processReplacing(AEffect* /*effect*/, float** inputs, float** outputs, int32_t sampleFrames) {
    if (inputs == nullptr || outputs == nullptr) {
        return;
    }
    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    float* out0 = outputs[0];
    float* out1 = outputs[1];
    if (in0 == nullptr || in1 == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }

    const float a = params[0].load(relaxed);
    const int64_t dL = int64_t{truncToInt(12.0f * a)} + 18;
    const int64_t dR = int64_t{truncToInt(18.0f * a)} + 33;
    // Tap offsets from the write slot, so each sample needs one compare to wrap.
    const int32_t offL = wrap(-dL, kRingLength);
    const int32_t offR = wrap(-dR, kRingLength);
    const float gain = 0.7f + a;

    // A local copy: another instance may step the shared position at the same
    // time, and every index must stay in the ring whatever the interleaving.
    int32_t pos = writePos.load(relaxed);
    for (int32_t i = 0; i < sampleFrames; ++i) {
        const float m = 0.5f * (in0[i] + in1[i]);
        if (!effectEnabled.load(relaxed)) {
            out0[i] = m;
            out1[i] = m;
            continue;
        }
        delayBuffer[pos].store(m, relaxed);
        int32_t iL = pos + offL;
        int32_t iR = pos + offR;
        iL -= iL >= kRingLength ? kRingLength : 0;
        iR -= iR >= kRingLength ? kRingLength : 0;
        const float tL = delayBuffer[iL].load(relaxed);
        const float tR = delayBuffer[iR].load(relaxed);
        float yL = (gain * tL) * a + m;
        float yR = (gain * tR) * a + m;
        yL = saturate(yL * 1.4f);
        yR = saturate(yR * 1.4f);
        out0[i] = std::isfinite(yL) ? yL : 0.0f;
        out1[i] = std::isfinite(yR) ? yR : 0.0f;
        pos = pos + 1 > kRingLength - 1 ? 0 : pos + 1;
    }
    writePos.store(pos, relaxed);
}
