// The LV2 window's pixels, read back from the X server: the per-instance
// picture at its places, and the redraws that the host's port events bring.
#include "editor_picture.h"
#include "ports.h"
#include "ui_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

using thudmore_lv2::kAmount;
using thudmore_lv2::kPower;

class UiPaint : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.open());
        // The default amount is 0.5: the pointer's end at 250, 200.
        first = host.captureWhen(248, 200, kPointer);
        ASSERT_EQ(first.width, 414);
    }

    // A failed test leaves the picture it saw last in the working folder.
    void TearDown() override {
        if (HasFailure()) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name =
                std::string("lv2-ui-") + test->test_suite_name() + "-" + test->name();
            std::replace(name.begin(), name.end(), '/', '-');
            savePng(host.capture(), name + ".png");
        }
    }

    // The picture after a port event, once the pixel that must change has.
    Image after(uint32_t port, float value, int x, int y, uint32_t colour) {
        host.portEvent(port, value);
        return host.captureWhen(x, y, colour);
    }

    UiHost host;
    Image first;
};

// The Windows window's client area, asked of the host once.
TEST_F(UiPaint, WindowHasTheWindowsClientSize) {
    EXPECT_EQ(first.width, 414);
    EXPECT_EQ(first.height, 405);
    ASSERT_EQ(host.resizes.size(), 1u);
    EXPECT_EQ(host.resizes[0], (std::pair{414, 405}));
    for (auto [x, y] : {std::pair{0, 0}, {413, 0}, {0, 404}, {413, 404}, {100, 200}, {300, 300}}) {
        EXPECT_PIXEL(first, x, y, kBackground);
    }
}

TEST_F(UiPaint, RingAndFaceInOrderFromTheTop) {
    expectRingAndFace(first);
}

// The amounts the window shows as they are, and those it holds: a host's
// value outside 0..1, or NaN, shows where it plays, at the nearer end (NaN at 0).
using limits = std::numeric_limits<float>;
const PointerCase kLv2PointerEnds[] = {
    {0.0f, 165, 165},
    {0.25f, 219, 154},
    {0.5f, 250, 200},
    {0.75f, 219, 246},
    {1.0f, 165, 235},
    {1.5f, 165, 235},
    {-0.5f, 165, 165},
    {limits::quiet_NaN(), 165, 165},
    {limits::infinity(), 165, 235},
    {-limits::max(), 165, 165},
};

class UiPointerLine : public UiPaint, public ::testing::WithParamInterface<PointerCase> {};

// The amount comes as the host's port event, and the knob follows it.
TEST_P(UiPointerLine, RunsFromTheCentreToItsEnd) {
    const PointerCase c = GetParam();
    // The pixel a little short of the end, which no other amount's line covers.
    const int x = 200 + (c.endX - 200) * 9 / 10, y = 200 + (c.endY - 200) * 9 / 10;
    expectPointerLine(after(kAmount, c.amount, x, y, kPointer), c);
}

INSTANTIATE_TEST_SUITE_P(Amounts, UiPointerLine, ::testing::ValuesIn(kLv2PointerEnds));

// The axis amounts the Windows tests use beyond 0..1 (where the length
// truncates to 49) only a VST 2 host can set; here the one in range.
TEST_F(UiPaint, PointerIsFiftyPixelsLong) {
    const PointerAxis c = kPointerAxes[0];
    ASSERT_EQ(c.amount, 0.5f);
    EXPECT_EQ(pointerLength(first, c), c.length);
}

TEST_F(UiPaint, ButtonFollowsThePowerPort) {
    expectButton(first, kButtonOn);
    const Image off = after(kPower, 0.0f, 150, 325, kButtonOff);
    expectButton(off, kButtonOff);
    expectButtonLabels(first, off);
    expectButton(after(kPower, 1.0f, 150, 325, kButtonOn), kButtonOn);
}

TEST_F(UiPaint, TextsInTheirColoursAndPlaces) {
    expectInstanceTexts(first);
}

// The amount's text under the knob follows the port, as the VST 3 edition
// writes the amount (a value beyond 1 plays, and reads, as 1).
TEST_F(UiPaint, ValueTextFollowsTheAmount) {
    const struct {
        float amount;
        const char* text;
        int endX, endY;
    } cases[] = {{0.0f, "0", 165, 165},    {0.25f, "0.25", 219, 154}, {0.62f, "0.62", 242, 226},
                 {1.0f, "1", 165, 235},    {0.5f, "0.5", 250, 200},   {1.5f, "1", 165, 235},
                 {0.75f, "0.75", 219, 246}};
    std::vector<ValuePicture> pictures;
    for (const auto& c : cases) {
        const int x = 200 + (c.endX - 200) * 9 / 10, y = 200 + (c.endY - 200) * 9 / 10;
        pictures.push_back({c.text, after(kAmount, c.amount, x, y, kPointer)});
    }
    expectValueTexts(pictures);
}

// With the power off the ring and the pointer dim; the face and the rest stay.
TEST_F(UiPaint, KnobDimsWithThePowerOff) {
    const Image off = after(kPower, 0.0f, 150, 325, kButtonOff);
    expectRingAndFace(off, kRingDimmed);
    expectPointerLine(off, kPointerEnds[2], kPointerDimmed);
    expectInstanceTexts(off);
    const Image on = after(kPower, 1.0f, 150, 325, kButtonOn);
    expectRingAndFace(on);
    expectPointerLine(on, kPointerEnds[2]);
}

// The scale option scales the whole picture, and the size asked of the host.
TEST(UiScale, ScaleFactorScalesThePicture) {
    UiHost host(2.0f);
    ASSERT_TRUE(host.open());
    const Image image = host.captureWhen(2 * 248, 2 * 200, kPointer);
    ASSERT_EQ(image.width, 828);
    EXPECT_EQ(image.height, 810);
    EXPECT_EQ(host.resizes.at(0), (std::pair{828, 810}));
    EXPECT_PIXEL(image, 400, 2 * 119 + 1, kRing);
    EXPECT_PIXEL(image, 400, 2 * 117, kBackground);
    EXPECT_PIXEL(image, 320, 400, kFace);
    EXPECT_PIXEL(image, 2 * 150, 2 * 325, kButtonOn);
    EXPECT_PIXEL(image, 2 * 144, 2 * 340, kBackground);
    EXPECT_GE(count(image, {70, 60, 828, 140}, kTitle), 4 * 300);
}

// A scale no screen has (not a number, none, negative, absurd) is taken for a
// mistake: the picture at its own size.
TEST(UiScale, ScaleOutOfReasonIsOne) {
    for (float scale : {limits::quiet_NaN(), limits::infinity(), -2.0f, 1e-30f, 1000.0f}) {
        UiHost host(scale);
        ASSERT_TRUE(host.open()) << "scale " << scale;
        const Image image = host.captureWhen(248, 200, kPointer);
        EXPECT_EQ(image.width, 414) << "scale " << scale;
        EXPECT_EQ(image.height, 405) << "scale " << scale;
        EXPECT_PIXEL(image, 248, 200, kPointer) << "scale " << scale;
    }
}

} // namespace
