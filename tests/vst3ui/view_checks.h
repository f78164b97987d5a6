// The checks both platforms' view tests make, through a driver of the
// platform's own: the picture at the amounts a host can hold, a drag and a
// click through the real pointer, and two instances side by side.
#pragma once

#include "editor_picture.h"
#include "knob.h"
#include "view_host.h"

#include <gtest/gtest.h>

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

// The pointer ends of the amounts a host can set, power on and off; a value
// out of range draws as it plays, held to 0..1.
inline void expectPicturesAtAmountsAndPower(Instance& fx, Driver& view) {
    struct Case {
        double set;
        PointerCase drawn;
    };
    const Case cases[] = {{0.0, kPointerEnds[0]},  {0.25, kPointerEnds[1]}, {0.5, kPointerEnds[2]},
                          {0.75, kPointerEnds[3]}, {1.0, kPointerEnds[4]},  {1.5, kPointerEnds[4]},
                          {-0.5, kPointerEnds[0]}};
    Image on, off;
    for (bool power : {true, false}) {
        fx.set(thudmore_vst3::kPower, power ? 1.0 : 0.0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "amount " << c.set << " power " << power);
            fx.set(thudmore_vst3::kAmount, c.set);
            const Image image = view.captureWhen(c.drawn.endX, c.drawn.endY, kPointer);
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
}

// A drag asks the host for the amount inside one gesture, and the knob moves
// only when the host passes the value back; a click on the button is a
// gesture of its own. The view starts at 0.5, power on.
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
    EXPECT_EQ(handler.last(kAmount), double(knob::draggedFrom(0.5f, 40)));
    EXPECT_PIXEL(view.capture(), 250, 200, kPointer); // nothing passed back yet
    view.release();
    EXPECT_EQ(handler.count('e', kAmount), 1);
    EXPECT_TRUE(handler.gesturesClosed());

    fx.set(kAmount, handler.last(kAmount));
    const knob::PointerEnd end = knob::pointerEnd(float(handler.last(kAmount)));
    expectPointerLine(view.captureWhen(end.x, end.y, kPointer), {0.7f, end.x, end.y});

    view.pressAt(200, 340);
    view.release();
    ASSERT_EQ(handler.count('p', kPower), 1);
    EXPECT_EQ(handler.last(kPower), 0.0);
    EXPECT_TRUE(handler.gesturesClosed());
    fx.set(kPower, 0.0);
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
    const Image imageB = viewB.captureWhen(165, 235, kPointer);
    expectPointerLine(imageB, kPointerEnds[4]);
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

} // namespace view_host
