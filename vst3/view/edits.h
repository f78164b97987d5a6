// What a VST 3 view's platform window knows of the plug-in: the two controls,
// the values it is told to show, and the edits it reports. No VST 3 type
// here: the glue (editor_view.cpp) turns these into the host's calls.
#pragma once

#include "knob.h"

#include <atomic>

namespace thudmore_view {

enum class Control { amount, power };

// Told of each edit gesture, on the window's thread. A window never changes
// what it shows by itself: the owner shows the value the host passes back.
class Edits {
  public:
    virtual void begin(Control control) = 0;
    virtual void perform(Control control, double value) = 0;
    virtual void end(Control control) = 0;

  protected:
    ~Edits() = default;
};

// The edits a window passes on to its owner until the view is removed, and
// none after.
class Relay final : public Edits {
  public:
    explicit Relay(Edits& owner) : owner_(owner) {}

    void stop() { stopped_.store(true, std::memory_order_relaxed); }

    void begin(Control control) override {
        if (!stopped()) {
            owner_.begin(control);
        }
    }
    void perform(Control control, double value) override {
        if (!stopped()) {
            owner_.perform(control, value);
        }
    }
    void end(Control control) override {
        if (!stopped()) {
            owner_.end(control);
        }
    }

  private:
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    Edits& owner_;
    std::atomic<bool> stopped_{false};
};

// The press, drag and release rules of every view, in picture pixels: a
// press on the button is one whole gesture toggling the power; a press
// elsewhere starts a drag of the amount that lasts until release.
class Pointer {
  public:
    explicit Pointer(Edits& edits) : edits_(edits) {}

    void press(int x, int y, float amount, bool power) {
        if (knob::inButton(x, y)) {
            edits_.begin(Control::power);
            edits_.perform(Control::power, power ? 0.0 : 1.0);
            edits_.end(Control::power);
        } else if (!dragging_) {
            dragging_ = true;
            anchor_ = amount;
            anchorY_ = lastY_ = y;
            sent_ = shown_ = amount;
            edits_.begin(Control::amount);
        }
    }

    void move(int y) {
        if (!dragging_) {
            return;
        }
        lastY_ = y;
        const float amount = knob::draggedFrom(anchor_, anchorY_ - y);
        if (amount != sent_) {
            sent_ = amount;
            edits_.perform(Control::amount, amount);
        }
    }

    // A release, a lost capture or grab, the window's end: the gesture ends.
    void release() {
        if (dragging_) {
            dragging_ = false;
            edits_.end(Control::amount);
        }
    }

    // The amount the host now has. A new one other than this drag's last
    // (the host's automation, say) becomes the drag's anchor, as in the LV2
    // window; a host that has not passed the drag's values back yet moves
    // nothing.
    void shown(float amount) {
        if (amount == shown_) {
            return;
        }
        shown_ = amount;
        if (dragging_ && amount != sent_) {
            anchor_ = sent_ = amount;
            anchorY_ = lastY_;
        }
    }

    bool dragging() const { return dragging_; }

  private:
    Edits& edits_;
    bool dragging_ = false;
    float anchor_ = 0.0f;
    float sent_ = 0.0f;
    float shown_ = 0.0f;
    int anchorY_ = 0;
    int lastY_ = 0;
};

// A host's scale out of reason is 1, as in the LV2 window.
inline double heldScale(double scale) {
    return scale >= editor_layout::kMinScale && scale <= editor_layout::kMaxScale ? scale : 1.0;
}

} // namespace thudmore_view
