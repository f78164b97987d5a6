// The editor's picture as the tests of both windows, the Windows one and the
// LV2 one, check it: its colours and places, on an image read back from the
// window. One image in, gtest expectations out.
#pragma once

#include "image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

constexpr uint32_t kBackground = rgb(15, 15, 15);
constexpr uint32_t kTitle = rgb(255, 80, 160);
constexpr uint32_t kRing = rgb(255, 60, 150);
constexpr uint32_t kFace = rgb(40, 40, 40);
constexpr uint32_t kFaceEdge = rgb(90, 90, 90);
constexpr uint32_t kPointer = rgb(255, 80, 160);
constexpr uint32_t kButtonOn = rgb(255, 70, 160);
constexpr uint32_t kButtonOff = rgb(60, 60, 60);
constexpr uint32_t kWhite = rgb(255, 255, 255);

inline std::string hex(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof(text), "#%06x", unsigned(colour));
    return text;
}

#define EXPECT_PIXEL(image, x, y, colour)                                                          \
    EXPECT_EQ(hex((image).at(x, y)), hex(colour)) << "at (" << (x) << ", " << (y) << ")"

struct Box {
    int left, top, right, bottom; // right and bottom excluded
};

inline int count(const Image& image, Box box, uint32_t colour) {
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            n += image.at(x, y) == colour;
        }
    }
    return n;
}

// The smallest box around every pixel of one colour inside `box`.
inline Box extent(const Image& image, Box box, uint32_t colour) {
    Box found = {box.right, box.bottom, box.left, box.top};
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            if (image.at(x, y) == colour) {
                found.left = std::min(found.left, x);
                found.top = std::min(found.top, y);
                found.right = std::max(found.right, x + 1);
                found.bottom = std::max(found.bottom, y + 1);
            }
        }
    }
    return found;
}

// Down the knob's vertical above the centre: background, the black outline,
// the ring, the face's grey outline, the face.
inline void expectRingAndFace(const Image& image, uint32_t ring = kRing) {
    std::vector<std::pair<uint32_t, int>> runs;
    for (int y = 110; y < 150; ++y) {
        const uint32_t colour = image.at(200, y);
        if (runs.empty() || runs.back().first != colour) {
            runs.push_back({colour, y});
        }
    }
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(hex(runs[0].first), hex(kBackground));
    EXPECT_EQ(hex(runs[1].first), hex(rgb(0, 0, 0)));
    EXPECT_EQ(hex(runs[2].first), hex(ring));
    EXPECT_EQ(hex(runs[3].first), hex(kFaceEdge));
    EXPECT_EQ(hex(runs[4].first), hex(kFace));
    EXPECT_NEAR(runs[1].second, 118, 1);           // ring box top
    EXPECT_EQ(runs[2].second - runs[1].second, 1); // one-pixel outline
    EXPECT_NEAR(runs[3].second, 129, 1);           // face box top, 3-pixel pen centred on it
    EXPECT_NEAR(runs[4].second - runs[3].second, 3, 1);

    // The ring's width on the left and right as well.
    for (int x : {124, 276}) {
        EXPECT_PIXEL(image, x, 200, ring);
    }
    for (int x : {112, 288}) {
        EXPECT_PIXEL(image, x, 200, kBackground);
    }
}

// Where the pointer ends for an amount, from the centre at 200, 200.
struct PointerCase {
    float amount;
    int endX, endY;
};
constexpr PointerCase kPointerEnds[] = {{0.0f, 165, 165},  {0.25f, 219, 154}, {0.5f, 250, 200},
                                        {0.75f, 219, 246}, {1.0f, 165, 235},  {1.5f, 200, 151},
                                        {-0.5f, 200, 249}};

inline void expectPointerLine(const Image& image, PointerCase c, uint32_t pointer = kPointer) {
    const double dx = c.endX - 200, dy = c.endY - 200;
    const double length = std::hypot(dx, dy);
    for (double t : {0.0, 0.25, 0.5, 0.75, 0.95}) {
        const int x = int(std::lround(200 + t * dx)), y = int(std::lround(200 + t * dy));
        EXPECT_PIXEL(image, x, y, pointer) << " t " << t;
    }
    // Past the end, and to either side of the 5-pixel line, the face shows.
    const double ux = dx / length, uy = dy / length;
    const int beyondX = int(std::lround(c.endX + 6 * ux)),
              beyondY = int(std::lround(c.endY + 6 * uy));
    EXPECT_PIXEL(image, beyondX, beyondY, kFace);
    for (double side : {-6.0, 6.0}) {
        const int x = int(std::lround(200 + 0.5 * dx - side * uy));
        const int y = int(std::lround(200 + 0.5 * dy + side * ux));
        EXPECT_PIXEL(image, x, y, kFace) << " side " << side;
    }
}

// Along an axis the pointer reaches its end plus the pen's cap, and the cap
// shows as far behind the centre: the difference is the truncated length.
// At 1.5 and -0.5, sin(theta) * 50 lies just inside 50 and truncates to 49.
struct PointerAxis {
    float amount;
    int dx, dy;
    int length;
};
constexpr PointerAxis kPointerAxes[] = {{0.5f, 1, 0, 50}, {1.5f, 0, -1, 49}, {-0.5f, 0, 1, 49}};

inline int pointerLength(const Image& image, PointerAxis c) {
    int forward = 0, backward = 0;
    for (int d = 0; d < 65; ++d) {
        forward = image.at(200 + d * c.dx, 200 + d * c.dy) == kPointer ? d : forward;
        backward = image.at(200 - d * c.dx, 200 - d * c.dy) == kPointer ? d : backward;
    }
    return forward - backward;
}

// The fill excludes the right and bottom edges of 145, 320, 255, 365.
inline void expectButton(const Image& image, uint32_t colour) {
    for (auto [x, y] : {std::pair{145, 320}, {254, 320}, {145, 364}, {254, 364}}) {
        EXPECT_PIXEL(image, x, y, colour);
    }
    for (auto [x, y] : {std::pair{144, 340}, {255, 340}, {200, 319}, {200, 365}}) {
        EXPECT_PIXEL(image, x, y, kBackground);
    }
}

// "ON" and "OFF" in white, centred in the button; "OFF" is the wider word.
inline void expectButtonLabels(const Image& powerOn, const Image& powerOff) {
    const Box button = {145, 320, 255, 365};
    const Box on = extent(powerOn, button, kWhite);
    const Box off = extent(powerOff, button, kWhite);
    for (const Box& label : {on, off}) {
        ASSERT_LT(label.left, label.right);
        EXPECT_NEAR((label.left + label.right) / 2.0, 200.0, 3.0);
        EXPECT_NEAR((label.top + label.bottom) / 2.0, 342.5, 3.0);
        EXPECT_GE(label.bottom - label.top, 9); // an 18-pixel bold font's capitals
    }
    EXPECT_GT(off.right - off.left, on.right - on.left);
}

// Each text in its colour near its top-left corner, on a transparent background.
inline void expectTexts(const Image& image) {
    struct Text {
        const char* what;
        Box area;
        uint32_t colour;
        int minimum;
    };
    for (const Text& t : {Text{"title", {35, 30, 420, 70}, kTitle, 300},
                          Text{"subtitle", {120, 75, 200, 96}, rgb(180, 180, 180), 20},
                          Text{"power label", {170, 285, 240, 306}, rgb(220, 220, 220), 20}}) {
        const Box box = {t.area.left, t.area.top, std::min(t.area.right, image.width),
                         t.area.bottom};
        EXPECT_GE(count(image, box, t.colour), t.minimum) << t.what;
        const Box ink = extent(image, box, t.colour);
        EXPECT_LE(ink.left - t.area.left, 4) << t.what;
        EXPECT_LE(ink.top - t.area.top, 12) << t.what;
        // A background mode left opaque would fill the text's cells in white.
        EXPECT_EQ(count(image, ink, kWhite), 0) << t.what;
        EXPECT_GT(count(image, ink, kBackground), 0) << t.what;
    }
    // Nothing of the title's colour away from the title and the pointer.
    EXPECT_EQ(count(image, {0, 0, image.width, 28}, kTitle), 0);
}

// The per-instance windows' picture: what it has that the VST 2 editor's has
// not. The knob dims with the power off.
constexpr uint32_t kRingDimmed = rgb(100, 45, 75);
constexpr uint32_t kPointerDimmed = rgb(120, 70, 100);
constexpr uint32_t kLabel = rgb(220, 220, 220);
constexpr Box kValueBox = {130, 284, 270, 316};

// The title centred over the window, the knob's name centred above it,
// Power's beside its button, and no maker line.
inline void expectInstanceTexts(const Image& image) {
    const Box title = extent(image, {0, 28, image.width, 70}, kTitle);
    ASSERT_LT(title.left, title.right);
    EXPECT_NEAR((title.left + title.right) / 2.0, image.width / 2.0, 3.0);
    // Between the title and the knob's name, where the maker line was.
    const Box between = {60, 70, 340, 92};
    EXPECT_EQ(count(image, between, kBackground),
              (between.right - between.left) * (between.bottom - between.top))
        << "a maker line";
    const Box amount = extent(image, {60, 86, 340, 117}, kLabel);
    ASSERT_LT(amount.left, amount.right) << "the knob's name";
    EXPECT_NEAR((amount.left + amount.right) / 2.0, 200.0, 3.0);
    EXPECT_GE(amount.right - amount.left, 50); // six capitals
    const Box power = extent(image, {0, 318, 144, 367}, kLabel);
    ASSERT_LT(power.left, power.right) << "Power's name";
    EXPECT_GE(power.right - power.left, 40);
    EXPECT_LT(power.right, 145);
    EXPECT_NEAR((power.top + power.bottom) / 2.0, 342.5, 3.0);
}

// The value's text in white under the knob, centred on it.
inline Box valueInk(const Image& image) {
    return extent(image, kValueBox, kWhite);
}

// Pictures of the amount written as `text`: the same text draws the same
// pixels, another text others, a longer one wider, every one centred.
struct ValuePicture {
    std::string text;
    Image image;
};
inline void expectValueTexts(const std::vector<ValuePicture>& pictures) {
    auto region = [](const Image& image) {
        std::vector<uint32_t> pixels;
        for (int y = kValueBox.top; y < kValueBox.bottom; ++y) {
            for (int x = kValueBox.left; x < kValueBox.right; ++x) {
                pixels.push_back(image.at(x, y));
            }
        }
        return pixels;
    };
    for (const ValuePicture& a : pictures) {
        SCOPED_TRACE(a.text);
        const Box ink = valueInk(a.image);
        ASSERT_LT(ink.left, ink.right);
        EXPECT_NEAR((ink.left + ink.right) / 2.0, 200.0, 2.0);
        EXPECT_GE(ink.bottom - ink.top, 10); // a 20-pixel font's digits
        for (const ValuePicture& b : pictures) {
            const Box other = valueInk(b.image);
            EXPECT_EQ(a.text == b.text, region(a.image) == region(b.image)) << " and " << b.text;
            if (a.text.size() > b.text.size()) {
                EXPECT_GT(ink.right - ink.left, other.right - other.left) << " and " << b.text;
            }
        }
    }
}
