// The per-instance windows' input as every window's test checks it, through
// the real pointer and keyboard of its platform: the wheel, a double-click,
// a Shift drag and the keys, each reaching the host inside a gesture, and
// each value holding in the instance at once (our hosts pass nothing back).
// Every check starts from a fresh window at the default amount, 0.5.
#pragma once

#include "input_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace input_checks {

struct Gesture {
    std::vector<double> values;
    bool closed = false;
};

// The gestures of one control; a perform outside any fails the test.
inline std::vector<Gesture> gesturesOf(const std::vector<Heard>& heard, uint32_t id) {
    std::vector<Gesture> gestures;
    bool open = false;
    for (const Heard& h : heard) {
        if (h.id != id) {
            continue;
        }
        if (h.kind == 'b') {
            EXPECT_FALSE(open) << "a gesture begun inside another";
            gestures.push_back({});
            open = true;
        } else if (h.kind == 'p') {
            EXPECT_TRUE(open) << "a value outside a gesture: " << h.value;
            if (open) {
                gestures.back().values.push_back(h.value);
            }
        } else if (h.kind == 'e') {
            EXPECT_TRUE(open) << "an end without a begin";
            if (open) {
                gestures.back().closed = true;
            }
            open = false;
        }
    }
    return gestures;
}

// One window on screen, through its platform's real input.
class Driver {
  public:
    virtual void moveTo(int x, int y) = 0;
    virtual void press() = 0;
    virtual void release() = 0;
    virtual void wheel(bool up) = 0;
    virtual void shift(bool down) = 0;
    // Gives the window the keyboard, as a host that passes keys does.
    virtual void focus() = 0;
    virtual void key(Key key) = 0;
    // Serves the window for a while.
    virtual void settle() = 0;
    virtual std::vector<Heard> heard() = 0;
    virtual uint32_t amountId() const = 0;

  protected:
    ~Driver() = default;
};

// Each gesture closed with one value, these in turn (to a float's precision).
inline void expectSteps(Driver& window, const std::vector<double>& values) {
    const std::vector<Gesture> gestures = gesturesOf(window.heard(), window.amountId());
    ASSERT_EQ(gestures.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "gesture " << i);
        EXPECT_TRUE(gestures[i].closed);
        ASSERT_EQ(gestures[i].values.size(), 1u);
        EXPECT_NEAR(gestures[i].values[0], values[i], 1e-6);
    }
}

// A notch is a hundredth, a thousandth with Shift; each its own gesture,
// counted from the last (which held without an echo).
inline void expectWheelSteps(Driver& window) {
    window.moveTo(200, 200);
    for (int i = 0; i < 3; ++i) {
        window.wheel(true);
    }
    window.shift(true);
    window.wheel(false);
    window.shift(false);
    window.settle();
    expectSteps(window, {0.51, 0.52, 0.53, 0.529});
}

// Two quick clicks on the knob: the first a drag that moved nothing, the
// second a gesture to the default. Two slow ones are two empty drags.
inline void expectDoubleClickGoesHome(Driver& window) {
    window.moveTo(200, 200);
    window.wheel(true);
    window.wheel(true);
    window.settle();
    window.press();
    window.release();
    window.press();
    window.release();
    window.settle();
    const std::vector<Gesture> gestures = gesturesOf(window.heard(), window.amountId());
    ASSERT_EQ(gestures.size(), 4u);
    EXPECT_TRUE(gestures[2].closed);
    EXPECT_TRUE(gestures[2].values.empty());
    EXPECT_TRUE(gestures[3].closed);
    ASSERT_EQ(gestures[3].values.size(), 1u);
    EXPECT_EQ(gestures[3].values[0], 0.5);
}

// With Shift a pixel is a tenth of a plain drag's; letting Shift go counts on
// from there. One gesture throughout.
inline void expectShiftDragIsFine(Driver& window) {
    window.moveTo(300, 300);
    window.press();
    window.shift(true);
    for (int y = 290; y >= 200; y -= 10) { // 100 pixels up: 0.05
        window.moveTo(300, y);
    }
    window.settle();
    std::vector<Gesture> gestures = gesturesOf(window.heard(), window.amountId());
    ASSERT_EQ(gestures.size(), 1u);
    ASSERT_FALSE(gestures[0].values.empty());
    EXPECT_NEAR(gestures[0].values.back(), 0.55, 1e-6);
    window.shift(false);
    window.moveTo(300, 190); // 10 plain pixels: 0.05 more
    window.settle();
    window.release();
    gestures = gesturesOf(window.heard(), window.amountId());
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_TRUE(gestures[0].closed);
    EXPECT_NEAR(gestures[0].values.back(), 0.6, 1e-6);
}

// Up and Down step as a notch does, Home and End go to the ends, Page Down a
// tenth; each key one gesture.
inline void expectKeysStep(Driver& window) {
    window.focus();
    for (int i = 0; i < 5; ++i) {
        window.key(Key::up);
    }
    window.shift(true);
    window.key(Key::down);
    window.shift(false);
    window.key(Key::home);
    window.key(Key::end);
    window.key(Key::pageDown);
    window.settle();
    expectSteps(window, {0.51, 0.52, 0.53, 0.54, 0.55, 0.549, 0.0, 1.0, 0.9});
}

// Every check, for a window's test to run each on a fresh window. Wine takes
// the modifiers of each pointer move from the X server, which never hears of
// a Shift sent with SendInput: the Windows test leaves the Shift drag out.
struct NamedCheck {
    const char* name;
    void (*check)(Driver&);
    bool shiftWhileMoving;
};
constexpr NamedCheck kChecks[] = {{"wheel", expectWheelSteps, false},
                                  {"double-click", expectDoubleClickGoesHome, false},
                                  {"shift drag", expectShiftDragIsFine, true},
                                  {"keys", expectKeysStep, false}};

} // namespace input_checks
