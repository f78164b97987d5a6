// What a press, a drag, the wheel, a double-click and a key do in every
// per-instance window (LV2, VST 3, CLAP), in picture pixels. Each window turns
// its platform's events into these calls and the reported edits into its
// format's gestures; nothing here knows a platform or a format. The VST 2
// editor keeps its own drag (knob::stepped).
#pragma once

#include "knob.h"

#include <cstddef>
#include <cstdint>

namespace ui_input {

enum class Control { amount, power };

// Told of each gesture, on the window's thread. The owner holds each value
// in the instance as it is performed, then tells the host, so the value
// stands whether or not the host passes it back.
class Edits {
  public:
    virtual void begin(Control control) = 0;
    virtual void perform(Control control, double value) = 0;
    virtual void end(Control control) = 0;

  protected:
    ~Edits() = default;
};

// A drag moves the amount by 1/200 a pixel, and by a tenth of that while
// Shift is held: 2000 pixels from one end to the other.
constexpr double kFineRatio = 10.0;
// One wheel notch, one arrow key: a hundredth of the range, a thousandth
// with Shift; Page Up and Page Down a tenth.
constexpr double kStep = 0.01;
constexpr double kFineStep = 0.001;
constexpr double kPageStep = 0.1;
// A second press on the knob this soon after the first, and this close to
// it, is a double-click: the amount goes back to its default.
constexpr uint32_t kDoubleClickMs = 400;
constexpr int kDoubleClickPixels = 4;
constexpr float kDefaultAmount = 0.5f;

enum class Key { up, down, left, right, pageUp, pageDown, home, end };

// A platform's code for one of those keys, in a table of the codes it takes.
template <typename Code> struct KeyCode {
    Code code;
    Key key;
};
template <typename Code, size_t N>
bool keyOf(const KeyCode<Code> (&table)[N], Code code, Key& key) {
    for (const KeyCode<Code>& k : table) {
        if (k.code == code) {
            key = k.key;
            return true;
        }
    }
    return false;
}

// One window's input: its drag in progress and its last press.
class Input {
  public:
    explicit Input(Edits& edits, uint32_t doubleClickMs = kDoubleClickMs)
        : edits_(edits), doubleClickMs_(doubleClickMs) {}

    // A press of the first button at `timeMs` (the platform's event clock):
    // on the button a whole gesture toggling the power; a second press on
    // the knob soon after the first a whole gesture to the default; elsewhere
    // the start of a drag that lasts until release.
    void press(int x, int y, uint32_t timeMs, bool shift, float amount, bool power) {
        const bool second = havePress_ && timeMs - pressMs_ <= doubleClickMs_ && near(x, pressX_) &&
                            near(y, pressY_);
        havePress_ = !second;
        pressMs_ = timeMs;
        pressX_ = x;
        pressY_ = y;
        if (knob::inButton(x, y)) {
            havePress_ = false;
            edits_.begin(Control::power);
            edits_.perform(Control::power, power ? 0.0 : 1.0);
            edits_.end(Control::power);
        } else if (dragging_) {
            return;
        } else if (second && knob::inKnob(x, y)) {
            whole(kDefaultAmount);
        } else {
            dragging_ = true;
            anchor(amount, y, shift);
            sent_ = shown_ = amount;
            edits_.begin(Control::amount);
        }
    }

    // The pointer moved to `y`, with Shift held or not; a change of Shift
    // counts on from where the drag is, so the knob does not jump.
    void move(int y, bool shift) {
        if (!dragging_) {
            return;
        }
        if (shift != fine_) {
            anchor(sent_, lastY_, shift);
        }
        lastY_ = y;
        const float next = knob::draggedFrom(anchor_, anchorY_ - y,
                                             knob::kPixelsPerUnit * (fine_ ? kFineRatio : 1.0));
        if (next != sent_) {
            sent_ = next;
            edits_.perform(Control::amount, next);
        }
    }

    // A release, a lost capture or grab, the window's end: the gesture ends.
    void release() {
        if (dragging_) {
            dragging_ = false;
            edits_.end(Control::amount);
        }
    }

    // Wheel notches up (negative: down), whole or a high-resolution wheel's
    // part of one: one gesture for what one event brings. Nothing mid-drag.
    void wheel(double notches, bool shift, float amount) {
        if (!dragging_) {
            step(amount, notches * (shift ? kFineStep : kStep));
        }
    }

    // A key the window was given; nothing mid-drag, which has the amount.
    void key(Key key, bool shift, float amount) {
        if (dragging_) {
            return;
        }
        const double small = shift ? kFineStep : kStep;
        switch (key) {
        case Key::up:
        case Key::right:
            step(amount, small);
            break;
        case Key::down:
        case Key::left:
            step(amount, -small);
            break;
        case Key::pageUp:
            step(amount, kPageStep);
            break;
        case Key::pageDown:
            step(amount, -kPageStep);
            break;
        case Key::home:
            whole(0.0f);
            break;
        case Key::end:
            whole(1.0f);
            break;
        }
    }

    // The amount the instance now has. A new one other than this drag's last
    // (the host's automation, say) becomes the drag's anchor.
    void shown(float amount) {
        if (amount == shown_) {
            return;
        }
        shown_ = amount;
        if (dragging_ && amount != sent_) {
            anchor(amount, lastY_, fine_);
            sent_ = amount;
        }
    }

    bool dragging() const { return dragging_; }

  private:
    static bool near(int a, int b) {
        return a - b <= kDoubleClickPixels && b - a <= kDoubleClickPixels;
    }

    void anchor(float amount, int y, bool shift) {
        anchor_ = amount;
        anchorY_ = lastY_ = y;
        fine_ = shift;
    }

    void step(float amount, double by) {
        whole(knob::held(static_cast<float>(static_cast<double>(knob::dragStart(amount)) + by)));
    }

    void whole(float amount) {
        edits_.begin(Control::amount);
        edits_.perform(Control::amount, amount);
        edits_.end(Control::amount);
    }

    Edits& edits_;
    uint32_t doubleClickMs_;
    bool dragging_ = false;
    bool fine_ = false;
    float anchor_ = 0.0f;
    float sent_ = 0.0f;
    float shown_ = 0.0f;
    int anchorY_ = 0;
    int lastY_ = 0;
    bool havePress_ = false;
    uint32_t pressMs_ = 0;
    int pressX_ = 0;
    int pressY_ = 0;
};

} // namespace ui_input
