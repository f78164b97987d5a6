// The VST 3 view on Linux under a host of ours on an Xvfb display of its own:
// its picture, its input through the X server (XTest), and its lifetime.
#include "editor_picture.h"
#include "knob.h"
#include "ui_host.h"
#include "view_host.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using namespace view_host;
using thudmore_vst3::kAmount;
using thudmore_vst3::kPower;

void* parentHandle(Window window) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}

// One instance's view, attached to a parent window of its own.
struct Shown {
    Instance fx;
    Frame frame;
    Window parent = 0;
    IPlugView* view = nullptr;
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
        auto shown = std::make_unique<Shown>();
        shown->parent = makeParent(x, y);
        shown->view = open(shown->fx, shown->parent, shown->frame);
        if (shown->view != nullptr) {
            captureWhen(*shown, 250, 200, kPointer);
        }
        return shown;
    }

    void close(IPlugView* view) {
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        EXPECT_EQ(view->release(), 0u);
    }

    Image capture(const Shown& s) {
        const std::vector<Window> kids = children(display, s.parent);
        return kids.empty() ? Image() : captureWindow(display, kids[0]);
    }

    // Pumps the run loop until the view's window shows `colour` at x, y.
    Image captureWhen(Shown& s, int x, int y, uint32_t colour) {
        Image image;
        for (int i = 0; i < 150; ++i) {
            s.frame.loop.pump(20);
            image = capture(s);
            if (image.width > x && image.height > y && image.at(x, y) == colour) {
                return image;
            }
        }
        ADD_FAILURE() << "never showed " << hex(colour) << " at " << x << ", " << y;
        return image;
    }

    // The real pointer moved to x, y of the view, then its button pressed.
    void pressAt(Shown& s, int x, int y) {
        pointerTo(display, s.parent, x, y);
        s.frame.loop.pump(50);
        pointerButton(display, true);
        s.frame.loop.pump(20);
    }
    void moveTo(Shown& s, int x, int y, int ms = 2) {
        pointerTo(display, s.parent, x, y);
        s.frame.loop.pump(ms);
    }

    Display* display = nullptr;
    std::vector<Window> parents;
    int errorsBefore = 0;
};

// The pointer ends of the amounts a host can hold, and what a value out of
// range plays as.
TEST_F(X11View, PictureAtAmountsAndPower) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    struct Case {
        double set;
        PointerCase drawn;
    };
    const Case cases[] = {{0.0, kPointerEnds[0]},  {0.25, kPointerEnds[1]}, {0.5, kPointerEnds[2]},
                          {0.75, kPointerEnds[3]}, {1.0, kPointerEnds[4]},  {1.5, kPointerEnds[4]},
                          {-0.5, kPointerEnds[0]}};
    Image on, off;
    for (bool power : {true, false}) {
        s->fx.set(kPower, power ? 1.0 : 0.0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "amount " << c.set << " power " << power);
            s->fx.set(kAmount, c.set);
            const Image image = captureWhen(*s, c.drawn.endX, c.drawn.endY, kPointer);
            ASSERT_EQ(image.width, editor_layout::kClientWidth);
            ASSERT_EQ(image.height, editor_layout::kClientHeight);
            expectRingAndFace(image);
            expectPointerLine(image, c.drawn);
            expectButton(image, power ? kButtonOn : kButtonOff);
            expectTexts(image);
            (power ? on : off) = image;
        }
    }
    expectButtonLabels(on, off);
    // NaN is refused by the controller: the amount that plays, and is drawn, stays.
    s->fx.set(kAmount, std::nan(""));
    s->frame.loop.pump(100);
    expectPointerLine(capture(*s), kPointerEnds[0]);
    close(s->view);
}

// A drag through the X server asks the host for the amount, inside one
// gesture; the knob moves only when the host passes the value back. A click
// on the button is a gesture of its own.
TEST_F(X11View, DragAndClickGoThroughTheHost) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    Handler& handler = s->fx.handler;
    pressAt(*s, 200, 260);
    for (int y = 259; y >= 220; --y) {
        moveTo(*s, 200, y);
    }
    s->frame.loop.pump(100);
    EXPECT_EQ(handler.count('b', kAmount), 1);
    EXPECT_EQ(handler.count('e', kAmount), 0);
    EXPECT_EQ(handler.last(kAmount), double(knob::draggedFrom(0.5f, 40)));
    // Nothing passed back yet: still the old amount.
    EXPECT_PIXEL(capture(*s), 250, 200, kPointer);
    pointerButton(display, false);
    s->frame.loop.pump(100);
    EXPECT_EQ(handler.count('e', kAmount), 1);
    EXPECT_TRUE(handler.gesturesClosed());

    s->fx.set(kAmount, handler.last(kAmount));
    const knob::PointerEnd end = knob::pointerEnd(float(handler.last(kAmount)));
    expectPointerLine(captureWhen(*s, end.x, end.y, kPointer), {0.7f, end.x, end.y});

    pressAt(*s, 200, 340);
    pointerButton(display, false);
    s->frame.loop.pump(100);
    ASSERT_EQ(handler.count('p', kPower), 1);
    EXPECT_EQ(handler.last(kPower), 0.0);
    EXPECT_TRUE(handler.gesturesClosed());
    s->fx.set(kPower, 0.0);
    captureWhen(*s, 150, 325, kButtonOff);
    close(s->view);
}

// A host that passes each edit straight back: the drag follows the pointer,
// counted from its press (the LV2 window's rule), and ends where it is let go.
TEST_F(X11View, DragFollowsAnEchoingHost) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    s->fx.handler.echo = s->fx.controller;
    pressAt(*s, 300, 300);
    for (int y = 301; y <= 400; ++y) { // down 100 pixels: to 0.0
        moveTo(*s, 300, y, 1);
    }
    pointerButton(display, false);
    s->frame.loop.pump(100);
    EXPECT_EQ(s->fx.handler.last(kAmount), 0.0);
    EXPECT_EQ(s->fx.controller->getParamNormalized(kAmount), 0.0);
    EXPECT_TRUE(s->fx.handler.gesturesClosed());
    captureWhen(*s, 165, 165, kPointer);
    close(s->view);
}

// Two instances, each with a view, side by side: each shows its own values.
TEST_F(X11View, TwoInstancesShowTheirOwn) {
    auto a = show(0, 0), b = show(950, 0);
    ASSERT_NE(a->view, nullptr);
    ASSERT_NE(b->view, nullptr);
    a->fx.set(kAmount, 0.0);
    b->fx.set(kAmount, 1.0);
    b->fx.set(kPower, 0.0);
    b->frame.loop.pump(50);
    const Image imageA = captureWhen(*a, 165, 165, kPointer);
    const Image imageB = captureWhen(*b, 165, 235, kPointer);
    expectPointerLine(imageA, kPointerEnds[0]);
    expectButton(imageA, kButtonOn);
    expectPointerLine(imageB, kPointerEnds[4]);
    expectButton(imageB, kButtonOff);
    close(a->view);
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
    Shown s;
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
    Image image = captureWhen(s, 2 * 250 + 1, 2 * 200, kPointer);
    EXPECT_EQ(image.width, 828);
    EXPECT_PIXEL(image, 2 * 150, 2 * 325, kButtonOn);
    EXPECT_PIXEL(image, 2 * 200, 2 * 200 - 2 * 75, kRing);

    // A change while attached asks the frame for the new size.
    EXPECT_EQ(scaling->setContentScaleFactor(1.5f), kResultTrue);
    ASSERT_EQ(s.frame.resizes.size(), 1u);
    EXPECT_EQ(s.frame.resizes[0].right, 621);
    EXPECT_EQ(s.frame.resizes[0].bottom, 608);
    image = captureWhen(s, 300, 488, kButtonOn);
    EXPECT_EQ(image.width, 621);
    // A scale out of reason is 1.
    EXPECT_EQ(scaling->setContentScaleFactor(100.0f), kResultTrue);
    image = captureWhen(s, 150, 325, kButtonOn);
    EXPECT_EQ(image.width, editor_layout::kClientWidth);
    scaling->release();
    close(s.view);
}

// Many views come and go; each leaves no window, descriptor, registration
// or memory (the asan build's leak check at exit); the host's X error
// handler stays the process's.
TEST_F(X11View, AttachRemoveCyclesLeaveNothing) {
    Shown s;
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

// Removed in the middle of a drag: the gesture ends, and the release that
// comes later reaches no one.
TEST_F(X11View, RemoveDuringDragEndsTheGesture) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    pressAt(*s, 200, 260);
    moveTo(*s, 200, 250, 100);
    ASSERT_EQ(s->fx.handler.count('b', kAmount), 1);
    close(s->view);
    EXPECT_EQ(s->fx.handler.count('e', kAmount), 1);
    pointerButton(display, false);
    s->frame.loop.pump(50);
    EXPECT_TRUE(s->fx.handler.gesturesClosed());
    EXPECT_EQ(s->frame.loop.registrations(), 0u);
}

// The host destroys the parent first, mid-drag: the gesture ends then, and
// the remove that follows asks nothing of the gone window.
TEST_F(X11View, ParentDestroyedFirst) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    pressAt(*s, 200, 260);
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

} // namespace
