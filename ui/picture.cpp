// The Windows editor's picture drawn with cairo. GDI draws without smoothing,
// so the shapes are drawn without it too and land on the same pixels; the
// text is smoothed, as it is on Windows.
#include "picture.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>

namespace thudmore_ui {

namespace {

using namespace editor_layout;

constexpr Rgb kRingEdge = {0, 0, 0}; // GDI's default pen

// The font Windows asks for by name first, then the free one of the same
// metrics the Windows tests substitute for it; fontconfig falls back from there.
cairo_font_face_t* face(int weight) {
    FcPattern* pattern = FcPatternCreate();
    cairo_font_face_t* result = nullptr;
    if (pattern != nullptr) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFontFace));
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFallbackFontFace));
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

void setColour(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fill(cairo_t* cr, Rect r, Rgb c) {
    setColour(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
}

// Unsmoothed, a pixel is filled when its centre lies inside: a disc of radius
// r about the knob's centre covers GDI's ellipse in the box centre +- r.
void disc(cairo_t* cr, double radius, Rgb c) {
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

void text(cairo_t* cr, cairo_font_face_t* font, int cell, Point at, const char* s, Rgb c) {
    const double ascent = selectFont(cr, font, cell);
    setColour(cr, c);
    cairo_move_to(cr, at.x, at.y + ascent);
    cairo_show_text(cr, s);
}

// As DrawText centres a single line: by the advance width and the cell height,
// in whole pixels.
void centredText(cairo_t* cr, cairo_font_face_t* font, int cell, Rect r, const char* s, Rgb c) {
    selectFont(cr, font, cell);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s, &extents);
    const int width = static_cast<int>(std::lround(extents.x_advance));
    text(cr, font, cell,
         {r.left + (r.right - r.left - width) / 2, r.top + (r.bottom - r.top - cell) / 2}, s, c);
}

} // namespace

Picture::Picture() : regular_(face(FC_WEIGHT_REGULAR)), bold_(face(FC_WEIGHT_BOLD)) {}

Picture::~Picture() {
    cairo_font_face_destroy(regular_);
    cairo_font_face_destroy(bold_);
}

void Picture::draw(cairo_t* cr, float amount, bool power, Look look) const {
    const bool instance = look == Look::perInstance;
    const bool dimmed = instance && !power;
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
    if (instance) {
        centredText(cr, bold_, kTitleHeight, kTitleBox, kTitleText, kTitle);
    } else {
        text(cr, bold_, kTitleHeight, kTitleAt, kTitleText, kTitle);
        text(cr, regular_, kSmallHeight, kSubtitleAt, kSubtitleText, kSubtitle);
    }

    // The ring with GDI's one-pixel black outline, then the face with its
    // pen centred on the face's outline.
    disc(cr, kRingRadius, kRingEdge);
    disc(cr, kRingRadius - 1, dimmed ? kRingDimmed : kRing);
    disc(cr, kFaceRadius + kFaceEdgeWidth / 2, kFaceEdge);
    disc(cr, kFaceRadius - (kFaceEdgeWidth - kFaceEdgeWidth / 2), kFace);

    const knob::PointerEnd end = knob::pointerEnd(amount);
    if (end.shown) {
        // GDI's line runs through pixel centres, with round ends.
        setColour(cr, dimmed ? kPointerDimmed : kPointer);
        cairo_set_line_width(cr, kPointerWidth);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, kKnobX + 0.5, kKnobY + 0.5);
        cairo_line_to(cr, end.x + 0.5, end.y + 0.5);
        cairo_stroke(cr);
    }

    if (instance) {
        char value[16];
        knob::amountText(amount, value, sizeof value);
        centredText(cr, regular_, kSmallHeight, kKnobLabelBox, kKnobLabelText, kLabel);
        centredText(cr, bold_, kValueHeight, kValueBox, value, kValue);
        centredText(cr, regular_, kSmallHeight, kPowerLabelBox, kPowerLabelText, kLabel);
    } else {
        text(cr, regular_, kSmallHeight, kPowerLabelAt, kPowerLabelText, kPowerLabel);
    }
    fill(cr, kButton, power ? kButtonOn : kButtonOff);
    centredText(cr, bold_, kSmallHeight, kButton, power ? kOnText : kOffText, kButtonText);
    cairo_restore(cr);
}

} // namespace thudmore_ui
