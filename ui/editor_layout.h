// The editor's picture as every window draws it, the Windows ones with GDI and
// the Linux ones with cairo: what they must agree on, in client-area pixels.
// Plain values; each window converts them to its own drawing types. How the
// knob and the button behave is in knob.h.
#pragma once

#include <cstdint>

namespace editor_layout {

struct Rgb {
    uint8_t r, g, b;
};
struct Point {
    int x, y;
};
struct Rect {
    int left, top, right, bottom; // a fill leaves out the right and bottom edges
};

constexpr Rgb kBackground = {15, 15, 15};
constexpr Rgb kTitle = {255, 80, 160};
constexpr Rgb kSubtitle = {180, 180, 180};
constexpr Rgb kRing = {255, 60, 150};
constexpr Rgb kFace = {40, 40, 40};
constexpr Rgb kFaceEdge = {90, 90, 90};
constexpr Rgb kPointer = {255, 80, 160};
constexpr Rgb kPowerLabel = {220, 220, 220};
constexpr Rgb kButtonOn = {255, 70, 160};
constexpr Rgb kButtonOff = {60, 60, 60};
constexpr Rgb kButtonText = {255, 255, 255};

// The client area: the VST 2 editor's window is 420 x 430 outside, frame and
// caption included; the rest is its frame under Wine's metrics. The other
// windows are this size.
constexpr int kClientWidth = 414;
constexpr int kClientHeight = 405;

constexpr int kKnobX = 200;
constexpr int kKnobY = 200;
constexpr int kFaceRadius = 70;
constexpr int kRingRadius = kFaceRadius + 12;
constexpr int kFaceEdgeWidth = 3; // a pen centred on the face's outline
constexpr double kPointerLength = 50.0;
constexpr int kPointerWidth = 5;
// Not pi: the documented pointer ends are computed with it, and pi would move
// the ends of some amounts by a pixel.
constexpr float kPointerPi = 3.141592f;
constexpr Rect kButton = {145, 320, 255, 365};

// A host's content scale outside this range is taken for a mistake, and the
// window draws at 1.
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 8.0;

// A drag of one pixel up turns the amount by 1/200.
constexpr float kDragStep = 0.005f;
constexpr double kPixelsPerUnit = 200.0;

// Text positions are the top-left corners of the text's cell; heights are
// cell heights, as a positive Windows font height is.
constexpr Point kTitleAt = {35, 30};
constexpr Point kSubtitleAt = {120, 75};
constexpr Point kPowerLabelAt = {170, 285};
constexpr int kTitleHeight = 34;
constexpr int kSmallHeight = 18; // the subtitle, the power label and the button text
// Asked for by name; where the system has no such face, the free one of the
// same metrics (the Wine sessions of the tests map one to the other).
constexpr const char* kFontFace = "Segoe UI";
constexpr const char* kFallbackFontFace = "Liberation Sans";

constexpr const char* kTitleText = "Thudmore by Orvelle";
constexpr const char* kSubtitleText = "Orvelle";
constexpr const char* kPowerLabelText = "POWER";
constexpr const char* kOnText = "ON";
constexpr const char* kOffText = "OFF";

// The per-instance windows (LV2, VST 3, CLAP) draw the same picture with
// these changes, which the VST 2 editor does not: no maker line (the title
// names the maker), the knob's name above it and its value under it, Power's
// name beside its button, the title centred, and the knob dimmed while the
// power is off. Texts
// there are centred in their boxes, as DrawText centres one line.
constexpr Rect kTitleBox = {0, 30, kClientWidth, 30 + kTitleHeight};
constexpr Rect kKnobLabelBox = {100, 94, 300, 114};
constexpr Rect kValueBox = {140, 287, 260, 311};
constexpr int kValueHeight = 20;
constexpr Rect kPowerLabelBox = {40, 320, 140, 365};
constexpr const char* kKnobLabelText = "AMOUNT";
constexpr Rgb kLabel = {220, 220, 220}; // the knob's and Power's names
constexpr Rgb kValue = {255, 255, 255};
constexpr Rgb kRingDimmed = {100, 45, 75};
constexpr Rgb kPointerDimmed = {120, 70, 100};

// Which of the two the picture draws.
enum class Look { vst2Editor, perInstance };

} // namespace editor_layout
