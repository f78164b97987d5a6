// The instance's views (IPlugView), each a window of the platform's inside the
// host's: made by the controller's createView, reporting edits to the host's
// component handler, and showing the values the controller is given
// (setParamNormalized and setState call Views::changed). A point applied in
// process tells no view, since the audio thread takes no view's lock: it shows
// once the host gives the controller that value too, as hosts do with the
// automation they play. On Linux a change given on another thread than the
// host's UI thread is drawn by the view's 30 ms timer on the host's run loop.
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
    // An edit from a view, on the UI thread: the value holds in the instance
    // (every view, the controller, the state) before the host hears of it.
    virtual void edited(Param id, double value) = 0;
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

#ifndef _WIN32
// The module's exit (ModuleExit), on the host's main thread: every view still
// attached loses its window and X connection, and leaves the host's run loop.
// The views stay, inert, for the host to remove and release.
void closeAllViews();
#endif

} // namespace thudmore_vst3
