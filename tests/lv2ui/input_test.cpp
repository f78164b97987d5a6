// The real pointer and keyboard through the X server: drags, the wheel and
// keys turn the amount and clicks on the button toggle the power, through the
// host's write function only, each inside a gesture.
#include "editor_picture.h"
#include "input_checks.h"
#include "ports.h"
#include "ui_host.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using thudmore_lv2::kAmount;
using thudmore_lv2::kPower;

class UiInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.open());
        ASSERT_EQ(host.captureWhen(150, 325, kButtonOn).width, 414);
    }

    void click(int x, int y) {
        host.moveTo(x, y);
        host.press();
        host.release();
    }

    // The writes to one port, in order.
    std::vector<float> written(uint32_t port) const {
        std::vector<float> values;
        for (const auto& w : host.writes) {
            if (w.port == port) {
                values.push_back(w.value);
            }
        }
        return values;
    }

    UiHost host;
};

// The window through XTest for the checks every per-instance window shares.
struct XTestWindow final : input_checks::Driver {
    explicit XTestWindow(UiHost& h) : host(h) {}
    void moveTo(int x, int y) override { host.moveTo(x, y); }
    void press() override { host.press(); }
    void release() override { host.release(); }
    void wheel(bool up) override {
        pointerWheel(host.display(), up);
        host.settle(30);
    }
    void shift(bool down) override {
        shiftKey(host.display(), down);
        host.settle(30);
    }
    // The host gives the window the X keyboard focus; the window never takes it.
    void focus() override {
        XSetInputFocus(host.display(), host.widget(), RevertToParent, CurrentTime);
        XSync(host.display(), False);
        host.settle(30);
    }
    void key(input_checks::Key key) override {
        keyTap(host.display(), keysymOf(key));
        host.settle(30);
    }
    void settle() override { host.settle(); }
    std::vector<input_checks::Heard> heard() override { return host.heard; }
    uint32_t amountId() const override { return kAmount; }

    UiHost& host;
};

TEST_F(UiInput, WheelStepsTheAmount) {
    XTestWindow window(host);
    input_checks::expectWheelSteps(window);
    EXPECT_TRUE(written(kPower).empty());
}

TEST_F(UiInput, DoubleClickGoesToTheDefault) {
    XTestWindow window(host);
    input_checks::expectDoubleClickGoesHome(window);
}

TEST_F(UiInput, ShiftDragIsTenTimesFiner) {
    XTestWindow window(host);
    input_checks::expectShiftDragIsFine(window);
}

TEST_F(UiInput, KeysStepTheAmountWhenTheWindowHasTheKeyboard) {
    XTestWindow window(host);
    input_checks::expectKeysStep(window);
    // The window shows what it wrote, with no port event from the host: 0.9.
    expectPointerLine(host.captureWhen(187, 242, kPointer), {0.9f, 185, 247});
}

TEST_F(UiInput, DragUpTurnsTheAmountInOneGesture) {
    host.moveTo(200, 200);
    host.press();
    // Pixel by pixel, yet the drag lands on the float nearest 0.5 + 40/200,
    // not on a sum of forty rounded steps.
    for (int y = 199; y >= 160; --y) {
        host.moveTo(200, y);
    }
    ASSERT_TRUE(host.until([&] { return host.last(kAmount) > 0.69f; }));
    EXPECT_EQ(host.last(kAmount), 0.7f);
    // The knob turned clockwise with it, from the right to the lower right.
    const Image image = host.captureWhen(226, 236, kPointer);
    EXPECT_PIXEL(image, 245, 200, kFace);
    host.release();

    EXPECT_EQ(written(kPower).size(), 0u);
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_EQ(host.touches[0].port, kAmount);
    EXPECT_TRUE(host.touches[0].grabbed);
    EXPECT_EQ(host.touches[1].port, kAmount);
    EXPECT_FALSE(host.touches[1].grabbed);
    // Moving with no button held turns nothing.
    const size_t writes = host.writes.size();
    host.moveTo(200, 100);
    host.settle();
    EXPECT_EQ(host.writes.size(), writes);
}

TEST_F(UiInput, DragIsHeldToTheRangeAndFollowsTheHost) {
    host.moveTo(300, 250);
    host.press();
    host.moveTo(300, 10); // 240 pixels up: 1.7, held at 1
    ASSERT_TRUE(host.until([&] { return host.last(kAmount) == 1.0f; }));
    // Automation moves the amount mid-drag; the drag goes on from there.
    host.portEvent(kAmount, 0.2f);
    host.moveTo(300, 30);
    ASSERT_TRUE(host.until([&] { return host.last(kAmount) < 0.5f; }));
    EXPECT_NEAR(host.last(kAmount), 0.1f, 1e-6f);
    host.moveTo(300, 400); // far below: held at 0
    ASSERT_TRUE(host.until([&] { return host.last(kAmount) == 0.0f; }));
    host.release();
    for (float v : written(kAmount)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

// X grabs the pointer for the window from the press, so the release comes
// from wherever it happens: the drag goes on past the window's edge.
// A host amount outside 0..1 is held before the drag starts from it: from
// the nearer end, NaN from 0.
TEST_F(UiInput, DragFromAHostAmountOutsideTheRange) {
    using limits = std::numeric_limits<float>;
    const struct {
        float amount;
        int up;
        float expected;
    } cases[] = {
        {limits::quiet_NaN(), 10, 0.05f}, {limits::infinity(), -10, 0.95f},
        {-limits::infinity(), 10, 0.05f}, {limits::max(), -10, 0.95f},
        {-limits::max(), 10, 0.05f},
    };
    for (const auto& c : cases) {
        host.writes.clear();
        host.portEvent(kAmount, c.amount);
        host.moveTo(300, 250);
        host.press();
        host.moveTo(300, 250 - c.up);
        ASSERT_TRUE(host.until([&] { return !host.writes.empty(); })) << "from " << c.amount;
        host.release();
        EXPECT_NEAR(host.last(kAmount), c.expected, 1e-6f) << "from amount " << c.amount;
    }
}

TEST_F(UiInput, DragGoesOnOutsideTheWindowUntilTheRelease) {
    host.moveTo(200, 250);
    host.press();
    host.moveTo(600, 230); // right of the window, 20 pixels up
    ASSERT_TRUE(host.until([&] { return host.last(kAmount) > 0.55f; }));
    EXPECT_NEAR(host.last(kAmount), 0.6f, 1e-6f);
    host.release();
    const size_t writes = host.writes.size();
    host.moveTo(200, 300);
    host.moveTo(200, 350);
    host.settle();
    EXPECT_EQ(host.writes.size(), writes);
    ASSERT_FALSE(host.touches.empty());
    EXPECT_FALSE(host.touches.back().grabbed);
}

TEST_F(UiInput, ClickOnTheButtonTogglesThePower) {
    click(200, 342);
    ASSERT_TRUE(host.until([&] { return written(kPower).size() == 1; }));
    EXPECT_EQ(host.last(kPower), 0.0f);
    expectButton(host.captureWhen(150, 325, kButtonOff), kButtonOff);
    // The edges count, one pixel past the fill.
    click(255, 365);
    ASSERT_TRUE(host.until([&] { return written(kPower).size() == 2; }));
    EXPECT_EQ(host.last(kPower), 1.0f);
    click(145, 320);
    ASSERT_TRUE(host.until([&] { return written(kPower).size() == 3; }));
    EXPECT_EQ(host.last(kPower), 0.0f);
    // Each click is a gesture of its own on the power port.
    ASSERT_EQ(host.touches.size(), 6u);
    for (size_t i = 0; i < host.touches.size(); ++i) {
        EXPECT_EQ(host.touches[i].port, kPower);
        EXPECT_EQ(host.touches[i].grabbed, i % 2 == 0);
    }
    EXPECT_EQ(written(kAmount).size(), 0u);
}

// Just outside the button a press starts a drag instead.
TEST_F(UiInput, PressBesideTheButtonDrags) {
    host.moveTo(256, 342);
    host.press();
    host.moveTo(256, 332);
    ASSERT_TRUE(host.until([&] { return !written(kAmount).empty(); }));
    EXPECT_NEAR(host.last(kAmount), 0.55f, 1e-6f);
    host.release();
    EXPECT_EQ(written(kPower).size(), 0u);
}

} // namespace
