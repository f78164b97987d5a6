// jalv.gtk3 shows the plug-in's own window: its picture, a click on the
// button that turns the power off, a drag and the wheel that turn the knob.
#include "editor_picture.h"
#include "jalv_session.h"
#include "ui_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class Jalv : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(jalv.waitForWindow(248, 200)); }

    void moveTo(int x, int y) {
        pointerTo(jalv.display(), jalv.widget(), x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void button(bool down) {
        pointerButton(jalv.display(), down);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    JalvSession jalv{LV2_PATH};
};

TEST_F(Jalv, ShowsThePictureAtTheWindowsColours) {
    const Image image = jalv.captureWhen(248, 200, kPointer);
    expectRingAndFace(image);
    expectPointerLine(image, kPointerEnds[2]); // the default amount, 0.5
    expectButton(image, kButtonOn);
    expectInstanceTexts(image);
}

TEST_F(Jalv, ClickTurnsTheButtonGreyWithOff) {
    const Image on = jalv.captureWhen(150, 325, kButtonOn);
    moveTo(200, 342);
    button(true);
    button(false);
    const Image off = jalv.captureWhen(150, 325, kButtonOff);
    expectButton(off, kButtonOff);
    expectButtonLabels(on, off);
}

// 40 pixels up from 0.5 is 0.7: the pointer turns clockwise, from the right
// towards the bottom, and ends where the Windows editor ends it.
TEST_F(Jalv, DragUpTurnsThePointerClockwise) {
    moveTo(200, 250);
    button(true);
    for (int y = 240; y >= 210; y -= 10) {
        moveTo(200, y);
    }
    button(false);
    const Image image = jalv.captureWhen(226, 236, kPointer);
    expectPointerLine(image, {0.7f, 229, 240});
    EXPECT_PIXEL(image, 245, 200, kFace);
}

// Two wheel notches over the knob in jalv: 0.52, the pointer a little below
// the right and the text under the knob with it.
TEST_F(Jalv, WheelTurnsTheKnob) {
    const Image before = jalv.captureWhen(248, 200, kPointer);
    moveTo(200, 200);
    pointerWheel(jalv.display(), true);
    pointerWheel(jalv.display(), true);
    const Image image = jalv.captureWhen(244, 204, kPointer);
    expectPointerLine(image, {0.52f, 249, 204});
    expectValueTexts({{"0.5", before}, {"0.52", image}});
}

} // namespace
