// The checks both platforms' view tests make, through a driver of the
// platform's own: the picture at the amounts a host can hold, a drag and a
// click through the real pointer, the wheel and keys a host passes to the
// view, and two instances side by side.
#pragma once

#include "editor_picture.h"
#include "input_checks.h"
#include "knob.h"
#include "view_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace view_host {

// One view on screen, as a platform's test reaches it.
class Driver {
  public:
    // Serves the view until it shows `colour` at x, y, and returns its pixels.
    virtual Image captureWhen(int x, int y, uint32_t colour) = 0;
    virtual Image capture() = 0;
    // The real pointer, in the view's coordinates.
    virtual void pressAt(int x, int y) = 0;
    virtual void moveTo(int x, int y) = 0;
    virtual void release() = 0;
    // Serves the view for a while, for what the pointer did to arrive.
    virtual void settle() = 0;

  protected:
    ~Driver() = default;
};

// The pointer ends of the amounts a host can set, power on and off (the knob
// dimmed); a value out of range draws as it plays, held to 0..1. The text
// under the knob is the host's own for the amount.
inline void expectPicturesAtAmountsAndPower(Instance& fx, Driver& view) {
    struct Case {
        double set;
        PointerCase drawn;
        const char* text;
    };
    const Case cases[] = {{0.0, kPointerEnds[0], "0"},   {0.25, kPointerEnds[1], "0.25"},
                          {0.5, kPointerEnds[2], "0.5"}, {0.75, kPointerEnds[3], "0.75"},
                          {1.0, kPointerEnds[4], "1"},   {1.5, kPointerEnds[4], "1"},
                          {-0.5, kPointerEnds[0], "0"},  {0.62, {0.62f, 242, 226}, "0.62"}};
    Image on, off;
    std::vector<ValuePicture> values;
    for (bool power : {true, false}) {
        fx.set(thudmore_vst3::kPower, power ? 1.0 : 0.0);
        const uint32_t pointer = power ? kPointer : kPointerDimmed;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "amount " << c.set << " power " << power);
            fx.set(thudmore_vst3::kAmount, c.set);
            const Image image = view.captureWhen(c.drawn.endX, c.drawn.endY, pointer);
            ASSERT_EQ(image.width, editor_layout::kClientWidth);
            ASSERT_EQ(image.height, editor_layout::kClientHeight);
            expectRingAndFace(image, power ? kRing : kRingDimmed);
            expectPointerLine(image, c.drawn, pointer);
            expectButton(image, power ? kButtonOn : kButtonOff);
            expectInstanceTexts(image);
            if (power) {
                values.push_back({c.text, image});
                String128 host = {};
                ASSERT_EQ(fx.controller->getParamStringByValue(
                              thudmore_vst3::kAmount,
                              fx.controller->getParamNormalized(thudmore_vst3::kAmount), host),
                          kResultOk);
                EXPECT_EQ(std::u16string(host),
                          std::u16string(c.text, c.text + std::strlen(c.text)));
            }
            (power ? on : off) = image;
        }
    }
    expectButtonLabels(on, off);
    expectValueTexts(values);
}

// A drag asks the host for the amount inside one gesture, and the value
// holds in the instance at once: the knob and the controller have it though
// the host passes nothing back. A click on the button is a gesture of its
// own, and holds too. The view starts at 0.5, power on.
inline void expectEditsThroughTheHost(Instance& fx, Driver& view) {
    using thudmore_vst3::kAmount;
    using thudmore_vst3::kPower;
    Handler& handler = fx.handler;
    view.pressAt(200, 260);
    for (int y = 255; y >= 220; y -= 5) {
        view.moveTo(200, y);
    }
    EXPECT_EQ(handler.count('b', kAmount), 1);
    EXPECT_EQ(handler.count('e', kAmount), 0);
    const double dragged = double(knob::draggedFrom(0.5f, 40));
    EXPECT_EQ(handler.last(kAmount), dragged);
    EXPECT_EQ(fx.controller->getParamNormalized(kAmount), dragged);
    view.release();
    EXPECT_EQ(handler.count('e', kAmount), 1);
    EXPECT_TRUE(handler.gesturesClosed());
    const knob::PointerEnd end = knob::pointerEnd(float(dragged));
    expectPointerLine(view.captureWhen(end.x, end.y, kPointer), {0.7f, end.x, end.y});
    EXPECT_EQ(fx.controller->getParamNormalized(kAmount), dragged);

    view.pressAt(200, 340);
    view.release();
    ASSERT_EQ(handler.count('p', kPower), 1);
    EXPECT_EQ(handler.last(kPower), 0.0);
    EXPECT_TRUE(handler.gesturesClosed());
    EXPECT_EQ(fx.controller->getParamNormalized(kPower), 0.0);
    view.captureWhen(150, 325, kButtonOff);
}

// Two instances' views at once, and a second view of the first: each shows
// its own instance's values.
inline void expectEachShowsItsOwn(Instance& a, Driver& viewA, Driver& secondViewA, Instance& b,
                                  Driver& viewB) {
    a.set(thudmore_vst3::kAmount, 0.0);
    b.set(thudmore_vst3::kAmount, 1.0);
    b.set(thudmore_vst3::kPower, 0.0);
    for (Driver* view : {&viewA, &secondViewA}) {
        const Image image = view->captureWhen(165, 165, kPointer);
        expectPointerLine(image, kPointerEnds[0]);
        expectButton(image, kButtonOn);
    }
    const Image imageB = viewB.captureWhen(165, 235, kPointerDimmed);
    expectPointerLine(imageB, kPointerEnds[4], kPointerDimmed);
    expectButton(imageB, kButtonOff);
}

// Removed mid-drag, between events or from inside the host's own edit
// callback: the gesture ends, and the release that comes later reaches no
// one. The view starts at 0.5.
inline void expectRemovalMidDragEndsTheGesture(Instance& fx, IPlugView* view, Driver& on,
                                               bool fromCallback) {
    using thudmore_vst3::kAmount;
    if (fromCallback) {
        fx.handler.onPerform = [&] {
            fx.handler.onPerform = nullptr;
            EXPECT_EQ(view->removed(), kResultOk);
        };
    }
    on.pressAt(200, 260);
    on.moveTo(200, 250);
    on.settle();
    ASSERT_EQ(fx.handler.count('b', kAmount), 1);
    if (!fromCallback) {
        EXPECT_EQ(view->removed(), kResultOk);
    }
    EXPECT_EQ(fx.handler.count('e', kAmount), 1);
    on.release();
    EXPECT_TRUE(fx.handler.gesturesClosed());
}

// What the view's host heard, for the input checks every window shares.
inline std::vector<input_checks::Heard> heardBy(const Handler& handler) {
    std::vector<input_checks::Heard> heard;
    for (const Edit& e : handler.edits) {
        heard.push_back({e.kind, e.id, e.value});
    }
    return heard;
}

// A host that passes the wheel and the keys to the view (onWheel, onKeyDown):
// each a gesture, holding at once; keys other than the view's stay the host's.
inline void expectKeysAndWheelFromTheHost(Instance& fx, IPlugView* view, Driver& on) {
    using thudmore_vst3::kAmount;
    struct Case {
        int16_t code;
        int16_t modifiers;
        double after;
    };
    const Case cases[] = {{kKeyUp, 0, 0.51},    {kKeyRight, 0, 0.52},   {kKeyDown, 1, 0.519},
                          {kKeyLeft, 0, 0.509}, {kKeyPageUp, 0, 0.609}, {kKeyPageDown, 0, 0.509},
                          {kKeyEnd, 0, 1.0},    {kKeyUp, 0, 1.0},       {kKeyHome, 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.code);
        EXPECT_EQ(view->onKeyDown(0, c.code, c.modifiers), kResultTrue);
        EXPECT_NEAR(fx.controller->getParamNormalized(kAmount), c.after, 1e-6);
    }
    EXPECT_EQ(view->onKeyDown(u' ', 7, 0), kResultFalse); // the space bar: the host's
    EXPECT_EQ(view->onWheel(2.0f), kResultTrue);          // two notches at once, one gesture
    EXPECT_NEAR(fx.controller->getParamNormalized(kAmount), 0.02, 1e-6);
    EXPECT_TRUE(fx.handler.gesturesClosed());
    EXPECT_EQ(fx.handler.count('b', kAmount), 10); // the End at 1 and the Up past it too
    EXPECT_EQ(fx.handler.count('p', kAmount), 10);
    on.captureWhen(172, 166, kPointer); // near 0, drawn without an echo
}

// The input checks every window shares, each on a fresh view from `show`
// driven by a `Drive` over it, then the keys and wheel a host passes.
// `show` gives a view at 0.5 on screen, `close` removes and releases it.
template <typename Drive, typename Shown, typename Show, typename Close>
void expectInputRules(Show show, Close close, bool shiftWhileMoving) {
    for (const input_checks::NamedCheck& c : input_checks::kChecks) {
        SCOPED_TRACE(c.name);
        if (c.shiftWhileMoving && !shiftWhileMoving) {
            continue;
        }
        std::unique_ptr<Shown> s = show();
        ASSERT_NE(s->view, nullptr);
        Drive view(*s);
        c.check(view);
        close(s->view);
    }
    std::unique_ptr<Shown> s = show();
    ASSERT_NE(s->view, nullptr);
    expectKeysAndWheelFromTheHost(s->fx, s->view, *s);
    close(s->view);
}

// Rectangles a host may hand over, at the ends of int: onSize takes only
// the view's own size, wherever it sits; checkSizeConstraint gives the own
// size back, moved where it would not fit.
inline void expectExtremeRectangles() {
    Instance fx;
    IPlugView* view = fx.createView();
    ASSERT_NE(view, nullptr);
    ViewRect own = {};
    ASSERT_EQ(view->getSize(&own), kResultOk);
    constexpr int32_t big = INT32_MAX, small = INT32_MIN;
    const int32_t w = own.right, h = own.bottom;
    const struct {
        ViewRect rect;
        bool ownSize;
    } cases[] = {
        {{small, small, big, big}, false},
        {{big, big, small, small}, false},
        {{big, big, big, big}, false},
        {{small, small, small, small}, false},
        {{0, 0, big, big}, false},
        {{small, small, 0, 0}, false},
        {{big - w, big - h, big, big}, true},
        {{small, small, small + w, small + h}, true},
        {{big - 1, small, big, small + h}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << ", " << c.rect.top << ", " << c.rect.right
                                        << ", " << c.rect.bottom);
        ViewRect r = c.rect;
        EXPECT_EQ(view->onSize(&r), c.ownSize ? kResultOk : kResultFalse);
        r = c.rect;
        EXPECT_EQ(view->checkSizeConstraint(&r), kResultTrue);
        EXPECT_EQ(int64_t{r.right} - r.left, w);
        EXPECT_EQ(int64_t{r.bottom} - r.top, h);
        // Kept where it fits.
        if (int64_t{c.rect.left} + w <= big) {
            EXPECT_EQ(r.left, c.rect.left);
        }
        if (int64_t{c.rect.top} + h <= big) {
            EXPECT_EQ(r.top, c.rect.top);
        }
    }
    EXPECT_EQ(view->release(), 0u);
}

} // namespace view_host
