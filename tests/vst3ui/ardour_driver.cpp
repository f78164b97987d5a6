// Drives Ardour's GUI for the docs' picture of the VST 3 window: keys and
// clicks through XTest, and the capture of the plug-in's window once it shows.
// usage: ardour_driver key KEYSYM...    each pressed and released in turn
//        ardour_driver click X Y        the first button at a screen point
//        ardour_driver shot OUT.png     the top-level window holding a window
//                                       of the view's size, as PNG; 1 if none
// (with DISPLAY set)
#include "editor_layout.h"
#include "ui_host.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The child of the root that holds a window of the view's size, or 0.
Window holder(Display* display, Window window, Window top) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable &&
        a.width == editor_layout::kClientWidth && a.height == editor_layout::kClientHeight &&
        top != 0) {
        return top;
    }
    for (Window child : children(display, window)) {
        if (Window found = holder(display, child, top != 0 ? top : child)) {
            return found;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Display* display = argc >= 2 ? XOpenDisplay(nullptr) : nullptr;
    if (display == nullptr) {
        std::fprintf(stderr, "usage: ardour_driver key|click|shot ... (with DISPLAY set)\n");
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "key") == 0) {
        for (int i = 2; i < argc; ++i) {
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[i]));
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XSync(display, False);
            usleep(400000);
        }
        return 0;
    }
    if (std::strcmp(command, "click") == 0 && argc == 4) {
        XTestFakeMotionEvent(display, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
        XSync(display, False);
        usleep(200000);
        pointerButton(display, true);
        pointerButton(display, false);
        return 0;
    }
    if (std::strcmp(command, "shot") == 0 && argc == 3) {
        const Window top = holder(display, DefaultRootWindow(display), 0);
        if (top == 0) {
            return 1;
        }
        return savePng(captureWindow(display, top), argv[2]) ? 0 : 1;
    }
    std::fprintf(stderr, "ardour_driver: unknown command %s\n", command);
    return 2;
}
