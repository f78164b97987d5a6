// The window's picture as the Windows windows draw it, from the same geometry,
// colours, texts and pointer rule (editor_layout.h, knob.h), in the window's own
// pixels (one unit is one pixel at scale 1), for the LV2 window and the VST 3
// views on Linux. Knows cairo, not X11 or a plug-in format.
#pragma once

#include "knob.h"

#include <cairo.h>

namespace thudmore_ui {

constexpr int kWidth = editor_layout::kClientWidth;
constexpr int kHeight = editor_layout::kClientHeight;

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
constexpr Area kValueArea = editor_layout::kValueBox;

// The two faces the texts ask for; fontconfig picks the closest the system has.
class Picture {
  public:
    Picture();
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Paints the whole window at 0, 0 in the context's current units, in the
    // look asked for (editor_layout.h): the per-instance windows draw theirs.
    void draw(cairo_t* cr, float amount, bool power, editor_layout::Look look) const;

  private:
    cairo_font_face_t* regular_;
    cairo_font_face_t* bold_;
};

} // namespace thudmore_ui
