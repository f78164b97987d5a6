// What a VST 3 view's platform window knows of the plug-in: the two controls,
// the values it is told to show, and the edits it reports, by the input rules
// of every per-instance window (input.h). No VST 3 type here: the glue
// (editor_view.cpp) turns these into the host's calls.
#pragma once

#include "input.h"

#include <atomic>

namespace thudmore_view {

using ui_input::Control;
using ui_input::Edits;
using ui_input::Input;
using ui_input::Key;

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

// A host's scale out of reason is 1, as in the LV2 window.
inline double heldScale(double scale) {
    return scale >= editor_layout::kMinScale && scale <= editor_layout::kMaxScale ? scale : 1.0;
}

} // namespace thudmore_view
