// A real pointer: input injected with SendInput goes through Wine's X11 driver
// and reaches the window as a user's drags and clicks do.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

class EditorPointer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(plugin.open(), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        SetForegroundWindow(hwnd);
        UpdateWindow(hwnd);
        pump(100);
    }

    void TearDown() override { release(); }

    // Moves the pointer to a client point (or, with outside, to a screen point).
    void moveTo(int x, int y, bool outside = false) {
        POINT p = {x, y};
        if (!outside) {
            ClientToScreen(hwnd, &p);
        }
        ASSERT_TRUE(movePointer(p, 60));
    }

    void button(DWORD flag) {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flag;
        SendInput(1, &input, sizeof(input));
        pump(60);
    }
    void press() {
        button(MOUSEEVENTF_LEFTDOWN);
        held = true;
    }
    void release() {
        if (held) {
            button(MOUSEEVENTF_LEFTUP);
        }
        held = false;
    }
    void click() {
        press();
        release();
    }

    Plugin plugin;
    HWND hwnd = nullptr;
    bool held = false;
};

TEST_F(EditorPointer, WindowIsUnderThePointer) {
    moveTo(200, 200);
    POINT p = {200, 200};
    ClientToScreen(hwnd, &p);
    EXPECT_EQ(WindowFromPoint(p), hwnd);
}

TEST_F(EditorPointer, DraggingUpTurnsTheKnobAndReleaseStopsIt) {
    plugin.setAmount(0.5f);
    moveTo(200, 200);
    press();
    for (int y = 190; y >= 160; y -= 10) {
        moveTo(200, y);
    }
    EXPECT_NEAR(plugin.amount(), 0.7f, 1e-5f);
    for (int y = 170; y <= 240; y += 10) {
        moveTo(200, y);
    }
    EXPECT_NEAR(plugin.amount(), 0.3f, 1e-5f);
    release();
    moveTo(200, 100);
    EXPECT_NEAR(plugin.amount(), 0.3f, 1e-5f);
}

TEST_F(EditorPointer, ClickingTheButtonTogglesThePower) {
    plugin.setAmount(0.5f);
    moveTo(200, 342);
    click();
    EXPECT_TRUE(plugin.bypassed());
    moveTo(150, 325);
    click();
    EXPECT_FALSE(plugin.bypassed());
    moveTo(200, 300); // moving after a click turns nothing
    EXPECT_EQ(plugin.amount(), 0.5f);
}

// The release happens where the window cannot see it; coming back over the
// window with no button held must not turn the knob.
TEST_F(EditorPointer, ReleaseOutsideTheWindowEndsTheDrag) {
    plugin.setAmount(0.5f);
    moveTo(200, 250);
    press();
    moveTo(200, 240);
    const float left = plugin.amount();
    EXPECT_NEAR(left, 0.55f, 1e-5f);

    RECT outer;
    GetWindowRect(hwnd, &outer);
    moveTo(outer.right + 100, outer.top - 100, true);
    pump(800); // leave tracking polls the pointer
    release();
    pump(100);

    moveTo(200, 300);
    moveTo(200, 350);
    EXPECT_EQ(plugin.amount(), left);
    EXPECT_FALSE(plugin.bypassed());
}

} // namespace
