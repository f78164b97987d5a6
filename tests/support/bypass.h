// Whether the effect's power is off, told from its output alone.
#pragma once

#include "vst2.h"

#include <algorithm>

// Power off makes the output the plain mono sum. With the effect on, at an
// amount of 0 to 1 and a ring of no negative samples, a mono sum of 0.5 never
// comes out as 0.5: the taps only add non-negative copies, and tanh(1.4 * 0.5)
// is above 0.5.
inline bool bypassed(AEffect* effect) {
    constexpr int n = 64;
    float left[n], right[n], outLeft[n], outRight[n];
    std::fill(left, left + n, 0.25f);
    std::fill(right, right + n, 0.75f);
    float* inputs[2] = {left, right};
    float* outputs[2] = {outLeft, outRight};
    effect->processReplacing(effect, inputs, outputs, n);
    return std::all_of(outLeft, outLeft + n, [](float y) { return y == 0.5f; }) &&
           std::all_of(outRight, outRight + n, [](float y) { return y == 0.5f; });
}
