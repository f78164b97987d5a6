// A small LV2 host for the window's tests: loads the UI's shared object,
// gives it a parent window on an X display of its own, records what the UI
// writes and touches, drives its idle and moves the real pointer with XTest.
#pragma once

#include "image.h"
#include "input_log.h"
#include "process_usage.h"

#include <X11/Xlib.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// X errors on any connection of the process, counted by a handler of the
// host's, which stays the process's handler throughout.
int xErrors();
XErrorHandler hostErrorHandler();

// A window's pixels as the X server has them on screen.
Image captureWindow(Display* display, Window window);

// The child windows of `window`, as the X server has them.
std::vector<Window> children(Display* display, Window window);

// The real pointer through XTest: moved to a point of `window`, or its first
// button pressed or released.
void pointerTo(Display* display, Window window, int x, int y);
void pointerButton(Display* display, bool down);
// The wheel's one notch (buttons 4 and 5), a key by its keysym pressed and
// released, or Shift held or let go, through XTest.
void pointerWheel(Display* display, bool up);
void keyTap(Display* display, unsigned long keysym);
void shiftKey(Display* display, bool down);
unsigned long keysymOf(input_checks::Key key);

// Writes an image as PNG, for a person to look at when a test fails. The
// host links cairo for it, and so keeps cairo and fontconfig loaded while the
// UI comes and goes, as a GTK or Qt host does.
bool savePng(const Image& image, const std::string& path);

class UiHost {
  public:
    // scale 0 passes no scale option.
    explicit UiHost(float scale = 0.0f);
    ~UiHost();
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    bool load();   // dlopen, if not yet loaded
    void unload(); // dlclose
    bool open();   // instantiate, loading first if needed
    void close();  // cleanup
    bool isOpen() const { return ui_ != nullptr; }

    Window parent() const { return parent_; }
    Window widget() const { return widget_; }
    Display* display() const { return display_; }

    void idle();
    // Idles until `done` holds, for three seconds at most; says whether it held.
    bool until(const std::function<bool()>& done);
    // Idles for `ms` milliseconds.
    void settle(int ms = 100);
    void portEvent(uint32_t port, float value);
    Image capture();
    // Idles until the window shows `colour` at x, y; then captures it.
    Image captureWhen(int x, int y, uint32_t colour);

    // The real pointer, in the widget's coordinates; motion waits for the UI.
    void moveTo(int x, int y);
    void press();
    void release();
    bool held() const { return held_; }

    struct Write {
        uint32_t port;
        float value;
    };
    struct Touch {
        uint32_t port;
        bool grabbed;
    };
    std::vector<Write> writes;
    std::vector<Touch> touches;
    // Both in the order they came: a touch as 'b' or 'e', a write as 'p'.
    std::vector<input_checks::Heard> heard;
    std::vector<std::pair<int, int>> resizes;
    // The last value written to a port, or NaN.
    float last(uint32_t port) const;

  private:
    static void writeFunction(LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*);
    static void touchFunction(LV2UI_Feature_Handle, uint32_t, bool);
    static int resizeFunction(LV2UI_Feature_Handle, int, int);
    static uint32_t mapFunction(void*, const char*);

    float scale_;
    // Features the UI may keep for its lifetime.
    LV2_URID_Map map_;
    LV2UI_Resize resize_;
    LV2UI_Touch touch_;
    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    LV2UI_Handle ui_ = nullptr;
    Display* display_ = nullptr;
    Window parent_ = 0;
    Window widget_ = 0;
    bool held_ = false;
    std::vector<std::string> uris_;
};
