// What the knob and the power button are, for every window: where the pointer
// ends for an amount, what a drag does to the amount, where the button is hit.
// Each window only draws these with its own platform's calls.
#pragma once

#include "controls.h"
#include "editor_layout.h"

#include <cmath>
#include <cstddef>

namespace knob {

using namespace editor_layout;

// The pointer's end for an amount, in client pixels: single precision in the
// written order, kPointerPi, the trigonometry in double and the ends truncated.
// An amount with no angle has none: NaN, an infinity, and any amount beyond
// about 4.0e35 either way, where the angle in degrees times kPointerPi, both
// float, overflows (270 a itself stays finite up to about 1.26e36).
struct PointerEnd {
    bool shown;
    int x, y;
};

inline PointerEnd pointerEnd(float amount) {
    const float degrees = 270.0f * amount - 135.0f;
    const double theta = degrees * kPointerPi / 180.0f;
    if (!std::isfinite(theta)) {
        return {false, kKnobX, kKnobY};
    }
    return {true, kKnobX + static_cast<int>(std::cos(theta) * kPointerLength),
            kKnobY + static_cast<int>(std::sin(theta) * kPointerLength)};
}

// The knob's disc, ring included, for a double-click.
inline bool inKnob(int x, int y) {
    const int dx = x - kKnobX, dy = y - kKnobY;
    return dx * dx + dy * dy <= kRingRadius * kRingRadius;
}

// Inclusive on all four edges, one pixel wider and taller than the fill.
inline bool inButton(int x, int y) {
    return x >= kButton.left && x <= kButton.right && y >= kButton.top && y <= kButton.bottom;
}

// A drag needs a value to add to: an amount without one (NaN, an infinity,
// which the clamp would hold at its end for good) starts from the nearer end
// of 0..1, NaN from 0.
inline float dragStart(float amount) {
    if (std::isfinite(amount)) {
        return amount;
    }
    return amount > 0.0f ? 1.0f : 0.0f;
}

inline float held(float amount) {
    return amount < 0.0f ? 0.0f : amount > 1.0f ? 1.0f : amount;
}

// The VST 2 editor's step: each mouse move adds kDragStep per pixel moved up
// (negative: down) to the amount, in single precision, held to 0..1. Steps add
// up in float, so 40 one-pixel moves from 0.5 end a float or two beside 0.7.
inline float stepped(float amount, int up) {
    return held(kDragStep * static_cast<float>(up) + dragStart(amount));
}

// The per-instance windows' drag (input.h): the amount `up` pixels above
// where the drag was anchored (its press, the host's last move of the amount
// during it, or where Shift changed), at `pixelsPerUnit`, rounded to float
// once, so a drag lands on the float nearest its step.
inline float draggedFrom(float anchor, int up, double pixelsPerUnit = kPixelsPerUnit) {
    const double amount = static_cast<double>(dragStart(anchor)) + up / pixelsPerUnit;
    return held(static_cast<float>(amount));
}

// The amount as the per-instance windows write it under the knob: the
// controls' own text for it, which every host of those editions shows too.
// Nothing for an amount without a value.
inline void amountText(float amount, char* text, size_t size) {
    if (size > 0) {
        text[0] = 0;
        thudmore::formatControl(thudmore::kAmount, amount, text, size);
    }
}

} // namespace knob
