// Opening and closing the window the ways hosts do: many times over, in the
// middle of a drag, and after the host has destroyed the parent. Nothing may
// be left that X11 can call into, nor any connection, window or memory.
#include "editor_picture.h"
#include "ports.h"
#include "ui_host.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

namespace {

using thudmore_lv2::kAmount;

// The error handlers in place are the ones there before the UI came: the
// host's own, and Xlib's default for a lost connection.
class Handlers {
  public:
    Handlers() : io_(XSetIOErrorHandler(nullptr)) { XSetIOErrorHandler(io_); }
    void expectUnchanged() const {
        XErrorHandler error = XSetErrorHandler(nullptr);
        XSetErrorHandler(error);
        EXPECT_EQ(error, hostErrorHandler());
        XIOErrorHandler io = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(io);
        EXPECT_EQ(io, io_);
    }

  private:
    XIOErrorHandler io_;
};

class UiLifetime : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host.open());
        host.captureWhen(150, 325, kButtonOn);
    }
    // No X error anywhere in the process, and the handlers as they were.
    void TearDown() override {
        EXPECT_EQ(xErrors(), 0);
        handlers.expectUnchanged();
    }

    void pressOnTheKnob() {
        host.moveTo(200, 250);
        host.press();
    }

    const Handlers handlers;
    UiHost host;
};

// Each cycle opens and closes the library, as suil does for every window;
// the library itself stays loaded after the first (bare_host.c checks that).
TEST_F(UiLifetime, OpenAndClose200TimesLeavesNothing) {
    host.close();
    host.unload();
    const int files = openFiles();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(host.open()) << "cycle " << i;
        host.portEvent(kAmount, float(i % 11) / 10.0f);
        host.idle();
        host.close();
        host.unload();
        ASSERT_EQ(children(host.display(), host.parent()).size(), 0u) << "cycle " << i;
    }
    EXPECT_EQ(openFiles(), files);
}

// The host closes the window while the button is held: the gesture ends, and
// the release and moves that follow reach nothing.
TEST_F(UiLifetime, CloseDuringADrag) {
    pressOnTheKnob();
    host.moveTo(200, 240);
    ASSERT_TRUE(host.until([&] { return !host.writes.empty(); }));
    host.close();
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_TRUE(host.touches[0].grabbed);
    EXPECT_EQ(host.touches[1].port, kAmount);
    EXPECT_FALSE(host.touches[1].grabbed);
    host.unload();
    const size_t writes = host.writes.size();
    XWarpPointer(host.display(), None, host.parent(), 0, 0, 0, 0, 200, 100);
    host.release();
    XSync(host.display(), False);
    EXPECT_EQ(host.writes.size(), writes);
    EXPECT_EQ(children(host.display(), host.parent()).size(), 0u);
}

// The host destroys the parent first, then still sends port events and idles
// before the cleanup: the UI's requests on its vanished window must not
// reach the process's error handler.
TEST_F(UiLifetime, ParentDestroyedFirst) {
    pressOnTheKnob();
    XDestroyWindow(host.display(), host.parent());
    XSync(host.display(), False);
    host.portEvent(kAmount, 0.9f);
    host.portEvent(thudmore_lv2::kPower, 0.0f);
    host.settle(200);
    // The drag cannot end with a release now; the gesture ended with the window.
    ASSERT_EQ(host.touches.size(), 2u);
    EXPECT_FALSE(host.touches[1].grabbed);
    host.close();
    host.unload();
    host.release();
}

// Run on a 16-bit screen only (lv2_ui_depth16): the UI declines, and the
// host is left as it was.
TEST(UiVisual, ScreenOfAnotherDepthGetsNoWindow) {
    UiHost host;
    const Handlers handlers;
    ASSERT_NE(host.display(), nullptr);
    ASSERT_EQ(DefaultDepth(host.display(), DefaultScreen(host.display())), 16);
    EXPECT_FALSE(host.open());
    EXPECT_EQ(children(host.display(), host.parent()).size(), 0u);
    EXPECT_EQ(xErrors(), 0);
    handlers.expectUnchanged();
}

} // namespace
