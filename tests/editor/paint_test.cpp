// The window's pixels, read back from its own device context after a paint.
#include "editor_picture.h"
#include "harness.h"

#include <gtest/gtest.h>

namespace {

// Opens the editor afresh for each test, so tests start from the plug-in's initial state; it is
// also the base of the parameterised pointer tests.
class EditorPaint : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(plugin.open(), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
    }

    // The press toggles the power, so this gives the off picture only when the power was on; a
    // second call would turn it back on.
    Image powerOff() {
        mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
        mouse(hwnd, WM_LBUTTONUP, 200, 340);
        return capture(hwnd);
    }

    Plugin plugin;
    HWND hwnd = nullptr;
};

TEST_F(EditorPaint, BackgroundFillsTheClientAreaAtAnySize) {
    Image image = repaint(hwnd);
    ASSERT_GT(image.width, 260);
    ASSERT_GT(image.height, 370);
    // Only the first point names its type. The list's element type is deduced from it, and the
    // other braces convert to that.
    for (auto [x, y] : {std::pair{0, 0},
                        {image.width - 1, 0},
                        {0, image.height - 1},
                        {image.width - 1, image.height - 1},
                        {100, 200},
                        {300, 300}}) {
        EXPECT_PIXEL(image, x, y, kBackground);
    }

    // 900 by 800 is the outer size, frame included, so the client area is smaller and is checked
    // by its growth instead.
    SetWindowPos(hwnd, nullptr, 0, 0, 900, 800, SWP_NOMOVE | SWP_NOZORDER);
    Image larger = capture(hwnd);
    // Proves that the points below, such as image.width + 10, lie in area the first picture did
    // not have.
    ASSERT_GT(larger.width, image.width + 400);
    ASSERT_GT(larger.height, image.height + 300);
    for (auto [x, y] : {std::pair{larger.width - 1, 0},
                        {0, larger.height - 1},
                        {larger.width - 1, larger.height - 1},
                        {image.width + 10, 200}}) {
        EXPECT_PIXEL(larger, x, y, kBackground);
    }
    // Everything else keeps its place.
    EXPECT_PIXEL(larger, 200, 124, kRing);
    EXPECT_PIXEL(larger, 160, 200, kFace);
    EXPECT_PIXEL(larger, 150, 325, kButtonOn);
}

TEST_F(EditorPaint, RingAndFaceInOrderFromTheTop) {
    expectRingAndFace(repaint(hwnd));
}

// Joins the fixture with gtest's parameter support. A class of its own is needed because one test
// suite cannot mix TEST_F and TEST_P.
class EditorPointerLine : public EditorPaint, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(EditorPointerLine, RunsFromTheCentreToItsEnd) {
    // Sets the amount through the effect record rather than by dragging, so the line is tested
    // apart from mouse handling.
    plugin.setAmount(GetParam().amount);
    expectPointerLine(repaint(hwnd), GetParam());
}

// Every entry becomes a separate test with its own window, so one wrong end point does not hide
// the others.
INSTANTIATE_TEST_SUITE_P(Amounts, EditorPointerLine, ::testing::ValuesIn(kPointerEnds));

TEST_F(EditorPaint, PointerLengthIsTruncatedTowardZero) {
    for (const PointerAxis& c : kPointerAxes) {
        plugin.setAmount(c.amount);
        // A mismatch does not stop the loop, so the message names the amount to tell the cases
        // apart.
        EXPECT_EQ(pointerLength(repaint(hwnd), c), c.length) << "amount " << c.amount;
    }
}

TEST_F(EditorPaint, ButtonColoursFollowThePowerState) {
    // The on state has to be read first, because powerOff() changes the window for the rest of the
    // test.
    expectButton(repaint(hwnd), kButtonOn);
    expectButton(powerOff(), kButtonOff);
}

TEST_F(EditorPaint, ButtonLabelIsWhiteAndCentred) {
    // Captured in its own statement: as two arguments of one call, the order of repaint and
    // powerOff would be unspecified, and this picture might show the power off.
    const Image on = repaint(hwnd);
    expectButtonLabels(on, powerOff());
}

TEST_F(EditorPaint, TextsInTheirColoursAndPlaces) {
    expectTexts(repaint(hwnd));
}

} // namespace
