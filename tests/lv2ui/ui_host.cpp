/*
 * Plays an LV2 host in X11 for the UI tests, and holds the free helpers they share for capturing
 * windows and faking pointer and key input. The constructor makes the parent window, open() loads
 * the library and instantiates the UI in it, and close() must come before unload() because the
 * cleanup code lives in the library. Input goes through XTest to the X server, and the UI gets to
 * act on it when idle() runs, which until() and settle() do in a loop. What the UI sends back
 * arrives in static callbacks that find their host through the handle and append to its records.
 */
#include "ui_host.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

// Counts for the whole process and is never reset, so an error in one test still shows in the
// tests that run after it.
int errors = 0;

// Returning lets the process go on, where Xlib's default handler would print the error and exit.
int countError(Display*, XErrorEvent* e) {
    ++errors;
    std::fprintf(stderr, "X error %d on request %d\n", e->error_code, e->request_code);
    return 0;
}

// Where the parent sits on the screen.
constexpr int kParentX = 40;
constexpr int kParentY = 30;

} // namespace

int xErrors() {
    return errors;
}

XErrorHandler hostErrorHandler() {
    return countError;
}

// Returns an Image with nothing filled in whenever the window can't be read, so callers can poll
// until it can.
Image captureWindow(Display* display, Window window) {
    Image image;
    XWindowAttributes attributes;
    if (window == 0 || !XGetWindowAttributes(display, window, &attributes)) {
        return image;
    }
    // GetImage of a window not yet on screen is an X error (BadMatch): a
    // busy machine maps it later, and the caller tries again.
    if (attributes.map_state != IsViewable) {
        return image;
    }
    XImage* x = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                          unsigned(attributes.height), AllPlanes, ZPixmap);
    if (x == nullptr) {
        return image;
    }
    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int i = 0; i < image.width; ++i) {
            // Rows are stored top to bottom without padding. The mask drops what lies above the 24
            // colour bits, so a pixel compares equal to a plain RGB constant.
            image.pixels[size_t(y) * size_t(image.width) + size_t(i)] =
                uint32_t(XGetPixel(x, i, y)) & 0xFFFFFF;
        }
    }
    XDestroyImage(x);
    return image;
}

std::vector<Window> children(Display* display, Window window) {
    Window root, parent, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> found;
    if (XQueryTree(display, window, &root, &parent, &list, &n) && list != nullptr) {
        found.assign(list, list + n);
        XFree(list);
    }
    return found;
}

// XTest takes screen coordinates, so the window's own are translated first: 200, 342 in a window
// whose corner is at 40, 30 on the screen becomes 240, 372. The -1 means the screen the pointer is
// on.
void pointerTo(Display* display, Window window, int x, int y) {
    int sx = 0, sy = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &sx, &sy, &child);
    XTestFakeMotionEvent(display, -1, sx, sy, CurrentTime);
    XSync(display, False);
}

void pointerButton(Display* display, bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
}

// X reports the wheel as buttons 4 (up) and 5 (down); one press and release is one notch.
void pointerWheel(Display* display, bool up) {
    const unsigned button = up ? 4 : 5;
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

// The key goes to whichever window has the keyboard focus, so the focus must be set beforehand.
void keyTap(Display* display, unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void shiftKey(Display* display, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), down ? True : False,
                      CurrentTime);
    XSync(display, False);
}

unsigned long keysymOf(input_checks::Key key) {
    switch (key) {
    case input_checks::Key::up:
        return XK_Up;
    case input_checks::Key::down:
        return XK_Down;
    case input_checks::Key::home:
        return XK_Home;
    case input_checks::Key::end:
        return XK_End;
    case input_checks::Key::pageDown:
        return XK_Page_Down;
    }
    return NoSymbol;
}

bool savePng(const Image& image, const std::string& path) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    // Cairo wants a flush before its pixels are touched directly and mark_dirty after. If the
    // surface could not be made, data is null, the loop is skipped and the write reports the
    // failure.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; data != nullptr && y < image.height; ++y) {
        // The stride counts bytes and may exceed the width times four, so each row's start is
        // computed from it.
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < image.width; ++x) {
            row[x] = image.at(x, y);
        }
    }
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

UiHost::UiHost(float scale)
    : scale_(scale), map_{this, mapFunction}, resize_{this, resizeFunction}, touch_{this,
                                                                                    touchFunction} {
    XSetErrorHandler(countError);
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        return;
    }
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), kParentX, kParentY, 1800,
                                  1100, 0, 0, 0);
    XMapWindow(display_, parent_);
    XSync(display_, False);
}

// The button is released first, since the X server would otherwise keep it pressed for the next
// test. The display goes last because the other steps use it.
UiHost::~UiHost() {
    release();
    close();
    unload();
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

// Keeps the library loaded between calls until unload(), and takes the first descriptor it offers.
bool UiHost::load() {
    if (library_ == nullptr) {
        library_ = dlopen(THUDMORE_UI, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
            dlsym(library_, "lv2ui_descriptor"));
        descriptor_ = entry != nullptr ? entry(0) : nullptr;
    }
    return descriptor_ != nullptr;
}

void UiHost::unload() {
    if (library_ != nullptr) {
        dlclose(library_);
    }
    library_ = nullptr;
    descriptor_ = nullptr;
}

bool UiHost::open() {
    if (display_ == nullptr || !load() || ui_ != nullptr) {
        return false;
    }
    const float scale = scale_;
    const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0,
                                           mapFunction(this, LV2_UI__scaleFactor), sizeof(float),
                                           mapFunction(this, LV2_ATOM__Float), &scale},
                                          {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    // The feature's data is the window id itself cast to a pointer, not the address of one; the
    // widget comes back the same way.
    const LV2_Feature parentFeature = {LV2_UI__parent,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(parent_))};
    const LV2_Feature mapFeature = {LV2_URID__map, &map_};
    const LV2_Feature resizeFeature = {LV2_UI__resize, &resize_};
    const LV2_Feature touchFeature = {LV2_UI__touch, &touch_};
    const LV2_Feature idleFeature = {LV2_UI__idleInterface, nullptr};
    const LV2_Feature optionsFeature = {LV2_OPTIONS__options,
                                        const_cast<LV2_Options_Option*>(options)};
    // The last null ends the list. The one before it is a free slot for the options, which are
    // passed unless the scale is 0; a NaN scale is passed too, as NaN differs from 0.
    const LV2_Feature* features[] = {&parentFeature, &mapFeature, &resizeFeature, &touchFeature,
                                     &idleFeature,   nullptr,     nullptr};
    if (scale_ != 0.0f) {
        features[5] = &optionsFeature;
    }
    LV2UI_Widget widget = nullptr;
    // The options and features are locals, valid only during this call. Callbacks may already run
    // here, while ui_ is still null.
    ui_ = descriptor_->instantiate(descriptor_, "urn:orvelle:thudmore", "/nonexistent/",
                                   writeFunction, this, &widget, features);
    widget_ = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
    return ui_ != nullptr && widget_ != 0;
}

void UiHost::close() {
    if (ui_ != nullptr) {
        descriptor_->cleanup(ui_);
    }
    ui_ = nullptr;
    widget_ = 0;
    XSync(display_, False);
}

void UiHost::idle() {
    if (ui_ == nullptr) {
        return;
    }
    auto* interface = static_cast<const LV2UI_Idle_Interface*>(
        descriptor_->extension_data(LV2_UI__idleInterface));
    if (interface != nullptr) {
        interface->idle(ui_);
    }
}

// Idles before each check so the UI has handled pending input, and gives up after three seconds.
bool UiHost::until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        idle();
        XSync(display_, False);
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Runs its full time whatever happens, which suits checks that nothing more is written.
void UiHost::settle(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        idle();
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Call only while the UI is open. Format 0 means a plain float.
void UiHost::portEvent(uint32_t port, float value) {
    descriptor_->port_event(ui_, port, sizeof(float), 0, &value);
}

Image UiHost::capture() {
    return captureWindow(display_, widget_);
}

// After a time-out the last capture is returned all the same, so the caller's own checks show what
// was wrong. The size is tested before the pixel is read.
Image UiHost::captureWhen(int x, int y, uint32_t colour) {
    Image image;
    until([&] {
        image = capture();
        return image.width > x && image.height > y && image.at(x, y) == colour;
    });
    return image;
}

void UiHost::moveTo(int x, int y) {
    pointerTo(display_, widget_, x, y);
    settle(30);
}

void UiHost::press() {
    pointerButton(display_, true);
    held_ = true;
    settle(30);
}

// Works after close() too, since idle() does nothing without a UI.
void UiHost::release() {
    if (held_ && display_ != nullptr) {
        pointerButton(display_, false);
        settle(30);
    }
    held_ = false;
}

// Searches from the newest write back. NaN for no write fails every comparison, so a wait such as
// last(port) > 0.69 simply goes on.
float UiHost::last(uint32_t port) const {
    for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
        if (w->port == port) {
            return w->value;
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

void UiHost::writeFunction(LV2UI_Controller controller, uint32_t port, uint32_t size,
                           uint32_t format, const void* buffer) {
    auto* host = static_cast<UiHost*>(const_cast<void*>(controller));
    if (format == 0 && size == sizeof(float)) {
        host->writes.push_back({port, *static_cast<const float*>(buffer)});
        // heard keeps writes and touches in one sequence, which the separate lists can't show: a
        // drag reads b, p, e.
        host->heard.push_back({'p', port, *static_cast<const float*>(buffer)});
    } else {
        // A write in another format is recorded as infinity, so it can't pass for a value in 0..1.
        host->writes.push_back({port, std::numeric_limits<float>::infinity()});
    }
}

void UiHost::touchFunction(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
    static_cast<UiHost*>(handle)->touches.push_back({port, grabbed});
    static_cast<UiHost*>(handle)->heard.push_back({grabbed ? 'b' : 'e', port, 0.0});
}

int UiHost::resizeFunction(LV2UI_Feature_Handle handle, int width, int height) {
    static_cast<UiHost*>(handle)->resizes.push_back({width, height});
    return 0;
}

// Ids are the position plus one, as 0 is reserved for no URID. The same URI gets the same id
// again: on a fresh host the scale factor is 1 and the float type 2, at every open().
uint32_t UiHost::mapFunction(void* handle, const char* uri) {
    auto& uris = static_cast<UiHost*>(handle)->uris_;
    for (size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == uri) {
            return uint32_t(i + 1);
        }
    }
    uris.push_back(uri);
    return uint32_t(uris.size());
}
