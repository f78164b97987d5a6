// The instance's views (IPlugView), each a window of the platform's inside the
// host's: made by the controller's createView, told by it of every change
// of the amount and power, and reporting edits to the host's component
// handler.
#pragma once

#include "params.h"
#include "vst3_view.h"

#include <mutex>
#include <vector>

namespace thudmore_vst3 {

// What a view needs of its instance. The view holds a reference to it.
class ViewOwner {
  public:
    virtual vst3::FUnknown* instance() = 0;
    // The normalized value as it plays, any thread.
    virtual double shownValue(Param id) const = 0;
    // The host's component handler, with a reference for the caller, or null.
    virtual vst3::IComponentHandler* componentHandler() = 0;

  protected:
    ~ViewOwner() = default;
};

class EditorView;

class Views {
  public:
    // The controller's createView, on the host's UI thread: a new view with
    // one reference for the host, or null.
    vst3::IPlugView* create(ViewOwner& owner);

    // The controller's setParamNormalized or setState, on any thread: every
    // view shows the owner's values.
    void changed();

  private:
    friend class EditorView;
    bool add(EditorView* view);
    void remove(EditorView* view);

    std::mutex lock_;
    std::vector<EditorView*> views_;
};

} // namespace thudmore_vst3
