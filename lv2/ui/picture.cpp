// The Windows editor's picture drawn with cairo. GDI draws without smoothing,
// so the shapes are drawn without it too and land on the same pixels; the
// text is smoothed, as it is on Windows.
#include "picture.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>

namespace thudmore_ui {

namespace {

struct Colour {
    int r, g, b;
};

constexpr Colour kBackground = {kBackgroundRgb >> 16, (kBackgroundRgb >> 8) & 0xFF,
                                kBackgroundRgb & 0xFF};
constexpr Colour kTitle = {255, 80, 160};
constexpr Colour kSubtitle = {180, 180, 180};
constexpr Colour kRingEdge = {0, 0, 0}; // GDI's default pen
constexpr Colour kRing = {255, 60, 150};
constexpr Colour kFace = {40, 40, 40};
constexpr Colour kFaceEdge = {90, 90, 90};
constexpr Colour kPointer = {255, 80, 160};
constexpr Colour kPowerLabel = {220, 220, 220};
constexpr Colour kButtonOn = {255, 70, 160};
constexpr Colour kButtonOff = {60, 60, 60};
constexpr Colour kButtonText = {255, 255, 255};

constexpr int kKnobX = 200;
constexpr int kKnobY = 200;
constexpr int kFaceRadius = 70;
constexpr int kRingRadius = kFaceRadius + 12;
constexpr double kPointerLength = 50.0;
constexpr double kPointerWidth = 5.0;
using Rect = Area;
constexpr Rect kButton = kButtonArea;

// Text positions are the top-left corners of the text's cell; heights are
// cell heights (ascent plus descent), as a positive Windows font height is.
struct Point {
    int x, y;
};
constexpr Point kTitleAt = {35, 30};
constexpr Point kSubtitleAt = {120, 75};
constexpr Point kPowerLabelAt = {170, 285};
constexpr int kTitleHeight = 34;
constexpr int kSmallHeight = 18; // the subtitle, the power label and the button text

// The font Windows asks for by name first, then the free one of the same
// metrics the Windows tests substitute for it; fontconfig falls back from there.
cairo_font_face_t* face(int weight) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Segoe UI,Liberation Sans"));
    cairo_font_face_t* result = nullptr;
    if (pattern != nullptr) {
        FcPatternAddInteger(pattern, FC_WEIGHT, weight);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult status = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &status)) {
            result = cairo_ft_font_face_create_for_pattern(match);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    if (result == nullptr || cairo_font_face_status(result) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(result);
        result = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                            weight >= FC_WEIGHT_BOLD ? CAIRO_FONT_WEIGHT_BOLD
                                                                     : CAIRO_FONT_WEIGHT_NORMAL);
    }
    return result;
}

void setColour(cairo_t* cr, Colour c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fill(cairo_t* cr, Rect r, Colour c) {
    setColour(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
}

// Unsmoothed, a pixel is filled when its centre lies inside: a disc of radius
// r about the knob's centre covers GDI's ellipse in the box centre +- r.
void disc(cairo_t* cr, double radius, Colour c) {
    setColour(cr, c);
    cairo_arc(cr, kKnobX, kKnobY, radius, 0.0, 2.0 * M_PI);
    cairo_fill(cr);
}

// Selects the face at the size whose cell is `cell` high; returns the ascent.
double selectFont(cairo_t* cr, cairo_font_face_t* font, int cell) {
    cairo_set_font_face(cr, font);
    cairo_set_font_size(cr, cell);
    cairo_font_extents_t extents;
    cairo_font_extents(cr, &extents);
    const double height = extents.ascent + extents.descent;
    if (height > 0.0) {
        cairo_set_font_size(cr, cell * cell / height);
        cairo_font_extents(cr, &extents);
    }
    return extents.ascent;
}

void text(cairo_t* cr, cairo_font_face_t* font, int cell, Point at, const char* s, Colour c) {
    const double ascent = selectFont(cr, font, cell);
    setColour(cr, c);
    cairo_move_to(cr, at.x, at.y + ascent);
    cairo_show_text(cr, s);
}

// As DrawText centres a single line: by the advance width and the cell height,
// in whole pixels.
void centredText(cairo_t* cr, cairo_font_face_t* font, int cell, Rect r, const char* s, Colour c) {
    selectFont(cr, font, cell);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s, &extents);
    const int width = static_cast<int>(std::lround(extents.x_advance));
    text(cr, font, cell,
         {r.left + (r.right - r.left - width) / 2, r.top + (r.bottom - r.top - cell) / 2}, s, c);
}

} // namespace

bool inButton(int x, int y) {
    return x >= kButton.left && x <= kButton.right && y >= kButton.top && y <= kButton.bottom;
}

float dragged(float amount, int up) {
    float result = 0.005f * static_cast<float>(up) + amount;
    if (result < 0.0f) {
        result = 0.0f;
    }
    if (result > 1.0f) {
        result = 1.0f;
    }
    return result;
}

Picture::Picture() : regular_(face(FC_WEIGHT_REGULAR)), bold_(face(FC_WEIGHT_BOLD)) {}

Picture::~Picture() {
    cairo_font_face_destroy(regular_);
    cairo_font_face_destroy(bold_);
}

void Picture::draw(cairo_t* cr, float amount, bool power) const {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* options = cairo_font_options_create();
    // Full hinting on whole-pixel advances, as GDI lays text out; of cairo's
    // choices the nearest to the Windows pictures.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);

    fill(cr, {0, 0, kWidth, kHeight}, kBackground);
    text(cr, bold_, kTitleHeight, kTitleAt, "Thudmore by Orvelle", kTitle);
    text(cr, regular_, kSmallHeight, kSubtitleAt, "Orvelle", kSubtitle);

    // The ring with GDI's one-pixel black outline, then the face with its
    // three-pixel pen centred on the face's outline.
    disc(cr, kRingRadius, kRingEdge);
    disc(cr, kRingRadius - 1, kRing);
    disc(cr, kFaceRadius + 1, kFaceEdge);
    disc(cr, kFaceRadius - 2, kFace);

    // The Windows editor's arithmetic, step for step: single precision in the
    // written order, 3.141592f rather than pi, the trigonometry in double and
    // the ends truncated; an amount with no angle gets no pointer.
    const float degrees = 270.0f * amount - 135.0f;
    const double theta = degrees * 3.141592f / 180.0f;
    if (std::isfinite(theta)) {
        const int endX = kKnobX + static_cast<int>(std::cos(theta) * kPointerLength);
        const int endY = kKnobY + static_cast<int>(std::sin(theta) * kPointerLength);
        // GDI's line runs through pixel centres, with round ends.
        setColour(cr, kPointer);
        cairo_set_line_width(cr, kPointerWidth);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, kKnobX + 0.5, kKnobY + 0.5);
        cairo_line_to(cr, endX + 0.5, endY + 0.5);
        cairo_stroke(cr);
    }

    text(cr, regular_, kSmallHeight, kPowerLabelAt, "POWER", kPowerLabel);
    fill(cr, kButton, power ? kButtonOn : kButtonOff);
    centredText(cr, bold_, kSmallHeight, kButton, power ? "ON" : "OFF", kButtonText);
    cairo_restore(cr);
}

} // namespace thudmore_ui
