// The plug-in's picture drawn with GDI, shared by every Windows window: each
// object selected, used and deleted before the next, so a paint leaves no
// drawing object behind.
#include "gdi_picture.h"
#include "knob.h"

namespace gdi_picture {

namespace {

using namespace editor_layout;

// COLORREF keeps red in the low byte, the reverse of 0xRRGGBB: kTitle {255, 80, 160} becomes
// 0x00A050FF.
constexpr COLORREF colour(Rgb c) {
    return RGB(c.r, c.g, c.b);
}

constexpr RECT rect(Rect r) {
    return {r.left, r.top, r.right, r.bottom};
}

// The caller owns the font and must delete it once it is no longer selected.
HFONT makeFont(int height, int weight) {
    return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0,
                       kFontFace);
}

// Selected like every other drawing object, though FillRect is handed the brush too.
void fill(HDC hdc, const RECT& area, Rgb c) {
    HBRUSH brush = CreateSolidBrush(colour(c));
    HGDIOBJ old = SelectObject(hdc, brush);
    FillRect(hdc, &area, brush);
    // GDI does not delete a brush that is still selected, so the old one goes back first.
    SelectObject(hdc, old);
    DeleteObject(brush);
}

void text(HDC hdc, Point at, const char* s, int height, int weight, Rgb c) {
    HFONT font = makeFont(height, weight);
    HGDIOBJ old = SelectObject(hdc, font);
    SetTextColor(hdc, colour(c));
    TextOutA(hdc, at.x, at.y, s, lstrlenA(s));
    SelectObject(hdc, old);
    DeleteObject(font);
}

// One line centred in `box`, as the button's label is.
void centred(HDC hdc, Rect box, const char* s, int height, int weight, Rgb c) {
    RECT area = rect(box);
    HFONT font = makeFont(height, weight);
    HGDIOBJ old = SelectObject(hdc, font);
    SetTextColor(hdc, colour(c));
    DrawTextA(hdc, s, -1, &area, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    SelectObject(hdc, old);
    DeleteObject(font);
}

// pen == nullptr keeps the device context's own pen.
void ellipse(HDC hdc, int radius, Rgb c, HPEN pen) {
    HBRUSH brush = CreateSolidBrush(colour(c));
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    // Null here also records that no pen was swapped, so the restore below is skipped.
    HGDIOBJ oldPen = pen != nullptr ? SelectObject(hdc, pen) : nullptr;
    Ellipse(hdc, kKnobX - radius, kKnobY - radius, kKnobX + radius, kKnobY + radius);
    if (oldPen != nullptr) {
        SelectObject(hdc, oldPen);
    }
    SelectObject(hdc, oldBrush);
    DeleteObject(brush);
}

} // namespace

void draw(HDC hdc, const RECT& background, float amount, bool power) {
    draw(hdc, background, amount, power, Look::vst2Editor);
}

// The VST 2 editor's picture is pinned call by call by its tests: the other
// look only adds to it and recolours, never reorders it.
void draw(HDC hdc, const RECT& background, float amount, bool power, Look look) {
    const bool instance = look == Look::perInstance;
    const bool dimmed = instance && !power;
    fill(hdc, background, kBackground);
    SetBkMode(hdc, TRANSPARENT);

    if (instance) {
        centred(hdc, kTitleBox, kTitleText, kTitleHeight, FW_BOLD, kTitle);
    } else {
        text(hdc, kTitleAt, kTitleText, kTitleHeight, FW_BOLD, kTitle);
        text(hdc, kSubtitleAt, kSubtitleText, kSmallHeight, FW_NORMAL, kSubtitle);
    }

    ellipse(hdc, kRingRadius, dimmed ? kRingDimmed : kRing, nullptr);
    HPEN edge = CreatePen(PS_SOLID, kFaceEdgeWidth, colour(kFaceEdge));
    ellipse(hdc, kFaceRadius, kFace, edge);
    DeleteObject(edge);

    const knob::PointerEnd end = knob::pointerEnd(amount);
    if (end.shown) {
        HPEN pointer =
            CreatePen(PS_SOLID, kPointerWidth, colour(dimmed ? kPointerDimmed : kPointer));
        HGDIOBJ oldPen = SelectObject(hdc, pointer);
        MoveToEx(hdc, kKnobX, kKnobY, nullptr);
        LineTo(hdc, end.x, end.y);
        SelectObject(hdc, oldPen);
        DeleteObject(pointer);
    }

    if (instance) {
        char value[16];
        knob::amountText(amount, value, sizeof value);
        centred(hdc, kKnobLabelBox, kKnobLabelText, kSmallHeight, FW_NORMAL, kLabel);
        centred(hdc, kValueBox, value, kValueHeight, FW_BOLD, kValue);
        centred(hdc, kPowerLabelBox, kPowerLabelText, kSmallHeight, FW_NORMAL, kLabel);
    } else {
        text(hdc, kPowerLabelAt, kPowerLabelText, kSmallHeight, FW_NORMAL, kPowerLabel);
    }

    fill(hdc, rect(kButton), power ? kButtonOn : kButtonOff);
    centred(hdc, kButton, power ? kOnText : kOffText, kSmallHeight, FW_BOLD, kButtonText);
}

} // namespace gdi_picture
