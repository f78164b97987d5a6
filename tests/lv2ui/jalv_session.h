// jalv.gtk3, a host nobody on the team wrote, showing the plug-in's window on
// $DISPLAY, with a JACK server of its own on the dummy driver. Both are
// stopped by their PIDs when the session ends.
#pragma once

#include "image.h"

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>

class JalvSession {
  public:
    // lv2Path: the folder that holds thudmore.lv2.
    explicit JalvSession(const std::string& lv2Path);
    ~JalvSession();
    JalvSession(const JalvSession&) = delete;
    JalvSession& operator=(const JalvSession&) = delete;

    // Waits for jalv's window and the plug-in's window in it, painted with
    // the pink of the pointer at `x`, `y`; says whether they came.
    bool waitForWindow(int x, int y);
    // Captures the plug-in's window once `x`, `y` shows `colour`, or after
    // five seconds whatever it shows.
    Image captureWhen(int x, int y, uint32_t colour);

    Display* display() const { return display_; }
    Window toplevel() const { return toplevel_; }
    Window widget() const { return widget_; }

  private:
    Display* display_ = nullptr;
    std::string server_;
    pid_t jack_ = -1;
    pid_t jalv_ = -1;
    Window toplevel_ = 0;
    Window widget_ = 0;
};
