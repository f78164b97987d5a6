// The window's picture and its input rules, as the Windows editor has them:
// the same geometry and colours (editor_layout.h) and drag step, in the
// window's own pixels (one unit is one pixel at scale 1). Knows cairo, not X11
// or LV2.
#pragma once

#include "editor_layout.h"

#include <cairo.h>

namespace thudmore_ui {

// The Windows window's client area (420 x 430 outside, frame and caption off).
constexpr int kWidth = 414;
constexpr int kHeight = 405;

// The background as 0xRRGGBB, for the window's own background before the
// first picture.
constexpr unsigned kBackgroundRgb = unsigned(editor_layout::kBackground.r) << 16 |
                                    unsigned(editor_layout::kBackground.g) << 8 |
                                    editor_layout::kBackground.b;

// A part of the picture: what a change of the amount or the power repaints.
using Area = editor_layout::Rect; // right and bottom outside
constexpr Area kWhole = {0, 0, kWidth, kHeight};
constexpr Area kKnob = {editor_layout::kKnobX - editor_layout::kRingRadius,
                        editor_layout::kKnobY - editor_layout::kRingRadius,
                        editor_layout::kKnobX + editor_layout::kRingRadius,
                        editor_layout::kKnobY + editor_layout::kRingRadius};
constexpr Area kButtonArea = editor_layout::kButton;

// Inclusive on all four edges, one pixel wider and taller than the fill.
bool inButton(int x, int y);

// The amount after a drag of `up` pixels upward (negative: downward) from
// `amount` (in 0..1: the window holds what the host sends), held to 0..1.
float dragged(float amount, int up);

// The two faces the texts ask for; fontconfig picks the closest the system has.
class Picture {
  public:
    Picture();
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Paints the whole window at 0, 0 in the context's current units.
    void draw(cairo_t* cr, float amount, bool power) const;

  private:
    cairo_font_face_t* regular_;
    cairo_font_face_t* bold_;
};

} // namespace thudmore_ui
