// The VST 3 view on Linux under a host of ours on an Xvfb display of its own:
// its picture, its input through the X server (XTest), and its lifetime.
#include "editor_picture.h"
#include "knob.h"
#include "ui_host.h"
#include "view_checks.h"
#include "view_host.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace view_host;
using thudmore_vst3::kAmount;
using thudmore_vst3::kPower;

void* parentHandle(Window window) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}

// One instance's view, attached to a parent window of its own, served by
// the frame's run loop and driven through XTest.
struct Shown final : Driver {
    explicit Shown(Display* d) : display(d) {}

    Image capture() override {
        const std::vector<Window> kids = children(display, parent);
        return kids.empty() ? Image() : captureWindow(display, kids[0]);
    }
    Image captureWhen(int x, int y, uint32_t colour) override {
        Image image;
        for (int i = 0; i < 150; ++i) {
            frame.loop.pump(20);
            image = capture();
            if (image.width > x && image.height > y && image.at(x, y) == colour) {
                return image;
            }
        }
        ADD_FAILURE() << "never showed " << hex(colour) << " at " << x << ", " << y;
        return image;
    }
    void pressAt(int x, int y) override {
        moveTo(x, y);
        frame.loop.pump(50);
        pointerButton(display, true);
        frame.loop.pump(20);
    }
    void moveTo(int x, int y) override {
        pointerTo(display, parent, x, y);
        frame.loop.pump(5);
    }
    void release() override {
        pointerButton(display, false);
        settle();
    }
    void settle() override { frame.loop.pump(100); }

    Display* display;
    Instance fx;
    Frame frame;
    Window parent = 0;
    IPlugView* view = nullptr;
};

// The view through XTest for the checks every per-instance window shares.
struct XTestView final : input_checks::Driver {
    explicit XTestView(Shown& s) : shown(s) {}
    void moveTo(int x, int y) override { shown.moveTo(x, y); }
    void press() override {
        pointerButton(shown.display, true);
        shown.frame.loop.pump(20);
    }
    void release() override { shown.release(); }
    void wheel(bool up) override {
        pointerWheel(shown.display, up);
        shown.frame.loop.pump(20);
    }
    void shift(bool down) override {
        shiftKey(shown.display, down);
        shown.frame.loop.pump(20);
    }
    // The host gives the view's window the X keyboard focus.
    void focus() override {
        const std::vector<Window> kids = children(shown.display, shown.parent);
        ASSERT_FALSE(kids.empty());
        XSetInputFocus(shown.display, kids[0], RevertToParent, CurrentTime);
        XSync(shown.display, False);
        shown.frame.loop.pump(20);
    }
    void key(input_checks::Key key) override {
        keyTap(shown.display, keysymOf(key));
        shown.frame.loop.pump(20);
    }
    void settle() override { shown.settle(); }
    std::vector<input_checks::Heard> heard() override { return heardBy(shown.fx.handler); }
    uint32_t amountId() const override { return kAmount; }

    Shown& shown;
};

// The host's side: its display, a parent window for each view, and the views.
class X11View : public ::testing::Test {
  protected:
    void SetUp() override {
        XSetErrorHandler(hostErrorHandler());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_NE(factory(), nullptr);
        errorsBefore = xErrors();
    }
    void TearDown() override {
        for (Window w : parents) {
            XDestroyWindow(display, w);
        }
        XCloseDisplay(display);
    }

    Window makeParent(int x = 40, int y = 30) {
        Window w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 900, 900, 0, 0, 0);
        XMapWindow(display, w);
        XSync(display, False);
        parents.push_back(w);
        return w;
    }

    // A view of `instance` attached to `parent` through `frame`.
    IPlugView* open(Instance& instance, Window parent, Frame& frame) {
        IPlugView* view = instance.createView();
        if (view == nullptr) {
            return nullptr;
        }
        view->setFrame(&frame);
        if (view->attached(parentHandle(parent), kPlatformTypeX11EmbedWindowID) != kResultOk) {
            view->release();
            return nullptr;
        }
        return view;
    }

    // A new instance's view on a new parent, its first picture (0.5, on) up.
    std::unique_ptr<Shown> show(int x = 40, int y = 30) {
        auto shown = std::make_unique<Shown>(display);
        shown->parent = makeParent(x, y);
        shown->view = open(shown->fx, shown->parent, shown->frame);
        if (shown->view != nullptr) {
            shown->captureWhen(250, 200, kPointer);
        }
        return shown;
    }

    void close(IPlugView* view) {
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        EXPECT_EQ(view->release(), 0u);
    }

    Display* display = nullptr;
    std::vector<Window> parents;
    int errorsBefore = 0;
};

// The pointer ends of the amounts a host can hold, and NaN.
TEST_F(X11View, PictureAtAmountsAndPower) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    expectPicturesAtAmountsAndPower(s->fx, *s);
    // NaN is refused by the controller: the amount that plays, and is drawn, stays.
    s->fx.set(kAmount, std::nan(""));
    s->frame.loop.pump(100);
    // The last amount set was 0.62, and the power is off.
    expectPointerLine(s->capture(), {0.62f, 242, 226}, kPointerDimmed);
    close(s->view);
}

TEST_F(X11View, DragAndClickGoThroughTheHost) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    expectEditsThroughTheHost(s->fx, *s);
    close(s->view);
}

// The wheel, a double-click, a Shift drag and keys through the X server, as
// in the LV2 window; and the keys and wheel a host passes to the view.
TEST_F(X11View, WheelDoubleClickShiftDragAndKeys) {
    expectInputRules<XTestView, Shown>([&] { return show(); },
                                       [&](IPlugView* view) { close(view); }, true);
}

// A host's automation thread sets the amount: the view draws it from the run
// loop's timer, on the UI thread.
TEST_F(X11View, ValueSetOnAnotherThreadIsDrawn) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    std::thread automation([&] { s->fx.set(kAmount, 1.0); });
    automation.join();
    expectPointerLine(s->captureWhen(165, 235, kPointer), kPointerEnds[4]);
    close(s->view);
}

// A host that passes each edit straight back: the drag follows the pointer,
// counted from its press (the LV2 window's rule), and ends where it is let go.
TEST_F(X11View, DragFollowsAnEchoingHost) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    s->fx.handler.echo = s->fx.controller;
    s->pressAt(300, 300);
    for (int y = 301; y <= 400; ++y) { // down 100 pixels: to 0.0
        s->moveTo(300, y);
    }
    s->release();
    EXPECT_EQ(s->fx.handler.last(kAmount), 0.0);
    EXPECT_EQ(s->fx.controller->getParamNormalized(kAmount), 0.0);
    EXPECT_TRUE(s->fx.handler.gesturesClosed());
    s->captureWhen(165, 165, kPointer);
    close(s->view);
}

// Two instances, each with a view, side by side, and a second view of one.
TEST_F(X11View, TwoInstancesShowTheirOwn) {
    auto a = show(0, 0), b = show(950, 0);
    ASSERT_NE(a->view, nullptr);
    ASSERT_NE(b->view, nullptr);
    // A second view of a's instance (its own instance stays unused).
    auto a2 = std::make_unique<Shown>(display);
    a2->parent = makeParent(0, 450);
    a2->view = open(a->fx, a2->parent, a2->frame);
    ASSERT_NE(a2->view, nullptr);
    expectEachShowsItsOwn(a->fx, *a, *a2, b->fx, *b);
    close(a->view);
    close(a2->view);
    close(b->view);
}

// What a host may ask of a view before and around attaching it.
TEST_F(X11View, PlatformSizeAndRefusals) {
    Instance fx;
    IPlugView* view = fx.createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    for (const char* type : {"HWND", "NSView", "X11Window", ""}) {
        EXPECT_NE(view->isPlatformTypeSupported(type), kResultTrue) << type;
    }
    EXPECT_NE(view->isPlatformTypeSupported(nullptr), kResultTrue);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect size = {};
    EXPECT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, editor_layout::kClientWidth);
    EXPECT_EQ(size.bottom - size.top, editor_layout::kClientHeight);
    ViewRect asked = {10, 20, 1000, 1000};
    EXPECT_EQ(view->checkSizeConstraint(&asked), kResultTrue);
    EXPECT_EQ(asked.right - asked.left, editor_layout::kClientWidth);
    EXPECT_EQ(asked.bottom - asked.top, editor_layout::kClientHeight);

    // Without a frame, or with one that has no run loop: refused, nothing made.
    const Window parent = makeParent();
    const int files = openFiles();
    EXPECT_EQ(view->attached(parentHandle(parent), kPlatformTypeX11EmbedWindowID), kResultFalse);
    Frame noLoop(false);
    view->setFrame(&noLoop);
    EXPECT_EQ(view->attached(parentHandle(parent), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->attached(parentHandle(parent), "HWND"), kInvalidArgument);
    EXPECT_EQ(openFiles(), files);
    EXPECT_TRUE(children(display, parent).empty());
    EXPECT_EQ(view->removed(), kResultFalse);

    // Attached once only; a parent that is no window is refused.
    Frame frame;
    view->setFrame(&frame);
    EXPECT_EQ(view->attached(parentHandle(0x7FFFFFF), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(frame.loop.registrations(), 0u);
    EXPECT_EQ(openFiles(), files);
    ASSERT_EQ(view->attached(parentHandle(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(view->attached(parentHandle(parent), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(children(display, parent).size(), 1u);
    close(view);
    EXPECT_EQ(frame.loop.registrations(), 0u);
}

// The content scale: the size, the window and the picture, as in the LV2 window.
TEST_F(X11View, ContentScale) {
    Shown s(display);
    s.view = s.fx.createView();
    ASSERT_NE(s.view, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(s.view->queryInterface(kIPlugViewContentScaleSupportIid.bytes, &obj), kResultOk);
    auto* scaling = static_cast<IPlugViewContentScaleSupport*>(obj);
    EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
    ViewRect size = {};
    s.view->getSize(&size);
    EXPECT_EQ(size.right, 828);
    EXPECT_EQ(size.bottom, 810);

    s.parent = makeParent();
    s.view->setFrame(&s.frame);
    ASSERT_EQ(s.view->attached(parentHandle(s.parent), kPlatformTypeX11EmbedWindowID), kResultOk);
    Image image = s.captureWhen(2 * 250 + 1, 2 * 200, kPointer);
    EXPECT_EQ(image.width, 828);
    EXPECT_PIXEL(image, 2 * 150, 2 * 325, kButtonOn);
    EXPECT_PIXEL(image, 2 * 200, 2 * 200 - 2 * 75, kRing);

    // A change while attached asks the frame for the new size.
    EXPECT_EQ(scaling->setContentScaleFactor(1.5f), kResultTrue);
    ASSERT_EQ(s.frame.resizes.size(), 1u);
    EXPECT_EQ(s.frame.resizes[0].right, 621);
    EXPECT_EQ(s.frame.resizes[0].bottom, 608);
    image = s.captureWhen(300, 488, kButtonOn);
    EXPECT_EQ(image.width, 621);
    // A scale out of reason is 1.
    EXPECT_EQ(scaling->setContentScaleFactor(100.0f), kResultTrue);
    image = s.captureWhen(150, 325, kButtonOn);
    EXPECT_EQ(image.width, editor_layout::kClientWidth);
    scaling->release();
    close(s.view);
}

// Many views come and go; each leaves no window, descriptor, registration
// or memory (the asan build's leak check at exit); the host's X error
// handler stays the process's.
TEST_F(X11View, AttachRemoveCyclesLeaveNothing) {
    Shown s(display);
    s.parent = makeParent();
    const int files = openFiles();
    for (int i = 0; i < 200; ++i) {
        IPlugView* view = open(s.fx, s.parent, s.frame);
        ASSERT_NE(view, nullptr) << "cycle " << i;
        s.fx.set(kAmount, (i % 10) / 10.0);
        s.frame.loop.pump(i % 20 == 0 ? 20 : 0);
        close(view);
    }
    XSync(display, False);
    EXPECT_TRUE(children(display, s.parent).empty());
    EXPECT_EQ(openFiles(), files);
    EXPECT_EQ(s.frame.loop.registrations(), 0u);
    EXPECT_EQ(s.frame.loop.refs, 1u);
    EXPECT_EQ(xErrors(), errorsBefore);
    XErrorHandler handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(handler);
    EXPECT_EQ(handler, hostErrorHandler());
}

// Removed mid-drag: nothing of the view stays registered or on screen.
TEST_F(X11View, RemoveDuringDragEndsTheGesture) {
    for (bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "from performEdit" : "between events");
        auto s = show();
        ASSERT_NE(s->view, nullptr);
        expectRemovalMidDragEndsTheGesture(s->fx, s->view, *s, fromCallback);
        EXPECT_EQ(s->frame.loop.registrations(), 0u);
        EXPECT_TRUE(children(display, s->parent).empty());
        s->view->setFrame(nullptr);
        EXPECT_EQ(s->view->release(), 0u);
    }
}

// The host destroys the parent first, mid-drag: the gesture ends then, and
// the remove that follows asks nothing of the gone window.
TEST_F(X11View, ParentDestroyedFirst) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    s->pressAt(200, 260);
    XDestroyWindow(display, s->parent);
    parents.clear();
    XSync(display, False);
    s->frame.loop.pump(100);
    EXPECT_EQ(s->fx.handler.count('e', kAmount), 1);
    pointerButton(display, false);
    s->fx.set(kAmount, 0.9); // a redraw with no window to draw on
    s->frame.loop.pump(50);
    close(s->view);
    EXPECT_TRUE(s->fx.handler.gesturesClosed());
    EXPECT_EQ(xErrors(), errorsBefore);
}

// The server drops the view's connection (as at a server's end): the view
// goes inert, stops asking to be watched, and is removed as usual.
TEST_F(X11View, LostConnectionMakesTheViewInert) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    ASSERT_EQ(s->frame.loop.eventHandlers(), 1u);
    XKillClient(display, children(display, s->parent)[0]);
    XSync(display, False);
    s->frame.loop.pump(200);
    EXPECT_EQ(s->frame.loop.eventHandlers(), 0u);
    s->fx.set(kAmount, 0.1);
    s->frame.loop.pump(50);
    close(s->view);
    EXPECT_EQ(s->frame.loop.registrations(), 0u);
    EXPECT_TRUE(s->fx.handler.edits.empty());
}

// A host that removes the view and drops its last reference to it inside
// performEdit, mid drag: the view lives to the end of the service that called
// the host (AddressSanitizer sees any read after), and goes then.
TEST_F(X11View, LastReferenceDroppedInsideAnEdit) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    IPlugView* view = s->view;
    s->fx.handler.onPerform = [&] {
        if (view == nullptr) {
            return;
        }
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        view->release(); // the host's last: the service under way holds one more
        view = nullptr;
    };
    s->pressAt(200, 260);
    for (int y = 259; y >= 240; --y) {
        s->moveTo(200, y);
    }
    s->release();
    EXPECT_EQ(view, nullptr);
    EXPECT_TRUE(s->fx.handler.gesturesClosed());
    EXPECT_EQ(s->frame.loop.registrations(), 0u);
    EXPECT_EQ(s->frame.loop.refs, 1u);
    XSync(display, False);
    EXPECT_TRUE(children(display, s->parent).empty());
    s->view = nullptr;
}

// Removed on another thread, while the UI thread serves the view and while it
// does not: the run loop is still called on its own thread only (the rest of
// the remove waits for it), and the window goes at its next service; no race
// with the service under ThreadSanitizer.
TEST_F(X11View, RemovedOnAnotherThread) {
    for (bool serving : {true, false}) {
        SCOPED_TRACE(serving ? "UI thread serving" : "UI thread away");
        auto s = show();
        ASSERT_NE(s->view, nullptr);
        std::atomic<bool> done{false};
        tresult result = kResultFalse;
        std::thread remover([&] {
            result = s->view->removed();
            done = true;
        });
        while (serving && !done) {
            s->frame.loop.pump(5);
        }
        remover.join();
        EXPECT_EQ(result, kResultOk);
        EXPECT_EQ(s->view->removed(), kResultFalse); // removed once only
        s->frame.loop.pump(100);
        EXPECT_EQ(s->frame.loop.registrations(), 0u);
        EXPECT_FALSE(s->frame.loop.calledElsewhere());
        XSync(display, False);
        EXPECT_TRUE(children(display, s->parent).empty());
        s->view->setFrame(nullptr);
        EXPECT_EQ(s->view->release(), 0u);
        EXPECT_EQ(s->frame.loop.refs, 1u);
    }
}

// Rectangles at the ends of int: sizes and moves without overflow
// (UndefinedBehaviorSanitizer aborts on one).
TEST_F(X11View, ExtremeRectangles) {
    expectExtremeRectangles();
}

} // namespace
