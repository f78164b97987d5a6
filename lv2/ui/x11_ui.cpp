// The LV2 edition's window: an X11 child of the host's window. Picture draws
// on a cairo image in this process; the changed part goes to a pixmap of
// ours, and from there to the window. It reaches the plug-in only through the
// host's write function for the two control ports, and redraws from the
// host's port events.
//
// The window is the one thing here that someone else can destroy (a host may
// destroy its parent first), so every request naming it goes through XCB as a
// checked request whose error is discarded: no error from it ever reaches
// Xlib's process-wide error handler, and no handler of ours is installed.
// Everything else (the pixmap, the GC, the image) is ours alone and cannot
// fail that way. cairo draws on the client side only: its Xlib backend keeps
// what it learns of a display beyond the display's close.
#include "picture.h"
#include "ports.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace thudmore_lv2;
using namespace thudmore_ui;

// A host's scale outside this range is taken for a mistake.
constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 8.0f;

// A checked request whose outcome nobody waits for: its error, if any, is
// dropped by XCB instead of going to Xlib's handler.
void forget(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_discard_reply(c, cookie.sequence);
}

struct Ui {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;

    Display* display = nullptr;
    xcb_connection_t* xcb = nullptr;
    xcb_window_t window = 0;
    bool windowGone = false;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    cairo_surface_t* image = nullptr; // the picture at the window's size
    XImage* upload = nullptr;         // the same pixels, as Xlib sends them
    Picture* picture = nullptr;
    double scale = 1.0;
    int width = kWidth;
    int height = kHeight;

    float amount = kPorts[kAmount].defaultValue;
    bool power = kPorts[kPower].defaultValue > 0.0f;
    bool dragging = false;
    int lastY = 0;
    // Where the drag counts from: its press, or the host's last move of the
    // amount during it.
    float anchor = 0.0f;
    int anchorY = 0;
    Area damage = kWhole; // what the pixmap does not show yet, in picture units
};

bool empty(Area a) {
    return a.left >= a.right || a.top >= a.bottom;
}

void damage(Ui* ui, Area a) {
    Area& d = ui->damage;
    if (empty(d)) {
        d = a;
        return;
    }
    d = {std::min(d.left, a.left), std::min(d.top, a.top), std::max(d.right, a.right),
         std::max(d.bottom, a.bottom)};
}

void write(Ui* ui, Port port, float value) {
    ui->write(ui->controller, port, sizeof(float), 0, &value);
}

void gesture(Ui* ui, Port port, bool grabbed) {
    if (ui->touch != nullptr && ui->touch->touch != nullptr) {
        ui->touch->touch(ui->touch->handle, port, grabbed);
    }
}

void endDrag(Ui* ui) {
    if (ui->dragging) {
        ui->dragging = false;
        gesture(ui, kAmount, false);
    }
}

// Copies the pixmap to the window: the whole of it, or one exposed part.
void show(Ui* ui, int x, int y, int w, int h) {
    if (ui->windowGone) {
        return;
    }
    forget(ui->xcb,
           xcb_copy_area_checked(ui->xcb, static_cast<xcb_drawable_t>(ui->pixmap), ui->window,
                                 static_cast<xcb_gcontext_t>(XGContextFromGC(ui->gc)),
                                 static_cast<int16_t>(x), static_cast<int16_t>(y),
                                 static_cast<int16_t>(x), static_cast<int16_t>(y),
                                 static_cast<uint16_t>(w), static_cast<uint16_t>(h)));
}

// Draws the picture and sends what changed on to the window.
void redraw(Ui* ui) {
    if (empty(ui->damage)) {
        return;
    }
    cairo_t* cr = cairo_create(ui->image);
    cairo_scale(cr, ui->scale, ui->scale);
    ui->picture->draw(cr, ui->amount, ui->power);
    cairo_destroy(cr);
    cairo_surface_flush(ui->image);

    const Area d = ui->damage;
    ui->damage = {};
    const int left = std::max(0, static_cast<int>(std::floor(d.left * ui->scale)));
    const int top = std::max(0, static_cast<int>(std::floor(d.top * ui->scale)));
    const int right = std::min(ui->width, static_cast<int>(std::ceil(d.right * ui->scale)));
    const int bottom = std::min(ui->height, static_cast<int>(std::ceil(d.bottom * ui->scale)));
    XPutImage(ui->display, ui->pixmap, ui->gc, ui->upload, left, top, left, top,
              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
    show(ui, left, top, right - left, bottom - top);
    // Xlib's buffer first (the image), then XCB's (the copy); neither waits.
    XFlush(ui->display);
    xcb_flush(ui->xcb);
}

// Window pixels to the picture's; the drag counts whole picture pixels.
int unscaled(const Ui* ui, int v) {
    return static_cast<int>(std::floor(v / ui->scale));
}

void press(Ui* ui, int x, int y) {
    if (knob::inButton(unscaled(ui, x), unscaled(ui, y))) {
        ui->power = !ui->power;
        gesture(ui, kPower, true);
        write(ui, kPower, ui->power ? 1.0f : 0.0f);
        gesture(ui, kPower, false);
        damage(ui, kButtonArea);
    } else if (!ui->dragging) {
        ui->dragging = true;
        ui->lastY = unscaled(ui, y);
        ui->anchor = ui->amount;
        ui->anchorY = ui->lastY;
        gesture(ui, kAmount, true);
    }
}

void motion(Ui* ui, int y) {
    if (!ui->dragging) {
        return;
    }
    const int at = unscaled(ui, y);
    ui->amount = knob::draggedFrom(ui->anchor, ui->anchorY - at);
    ui->lastY = at;
    write(ui, kAmount, ui->amount);
    damage(ui, kKnob);
}

void dispatch(Ui* ui, const XEvent& e) {
    if (e.xany.window != ui->window) {
        return;
    }
    switch (e.type) {
    case Expose:
        show(ui, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
        break;
    case ButtonPress:
        if (e.xbutton.button == Button1) {
            press(ui, e.xbutton.x, e.xbutton.y);
        }
        break;
    case MotionNotify:
        motion(ui, e.xmotion.y);
        break;
    case ButtonRelease:
        if (e.xbutton.button == Button1) {
            endDrag(ui);
        }
        break;
    case LeaveNotify:
        // The press's implicit grab brings the release from anywhere, so
        // leaving the window does not end a drag; a grab taken by someone
        // else does, as the release will not come here.
        if (e.xcrossing.mode == NotifyGrab) {
            endDrag(ui);
        }
        break;
    case DestroyNotify:
        // The parent went first: no release will come either.
        ui->windowGone = true;
        endDrag(ui);
        break;
    default:
        break;
    }
}

// Called by the host on its UI thread, often: takes what the X server has
// sent without waiting for more, and redraws if the state changed.
int idle(LV2UI_Handle handle) {
    Ui* ui = static_cast<Ui*>(handle);
    while (XPending(ui->display) > 0) {
        XEvent e;
        XNextEvent(ui->display, &e);
        dispatch(ui, e);
    }
    redraw(ui);
    return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};

float scaleFrom(const LV2_Options_Option* options, const LV2_URID_Map* map) {
    if (options == nullptr || map == nullptr) {
        return 1.0f;
    }
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID type = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->key == key && o->type == type && o->size == sizeof(float) && o->value != nullptr) {
            float scale;
            std::memcpy(&scale, o->value, sizeof(scale));
            if (scale >= kMinScale && scale <= kMaxScale) {
                return scale;
            }
        }
    }
    return 1.0f;
}

// WM_NORMAL_HINTS with the minimum, maximum and base sizes all the window's:
// hosts that size their frame from the child read them.
void setSizeHints(Ui* ui) {
    constexpr uint32_t kMinSize = 1u << 4, kMaxSize = 1u << 5, kBaseSize = 1u << 8;
    uint32_t hints[18] = {};
    hints[0] = kMinSize | kMaxSize | kBaseSize;
    hints[5] = hints[7] = hints[15] = static_cast<uint32_t>(ui->width);
    hints[6] = hints[8] = hints[16] = static_cast<uint32_t>(ui->height);
    forget(ui->xcb, xcb_change_property_checked(ui->xcb, XCB_PROP_MODE_REPLACE, ui->window,
                                                XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                                                32, 18, hints));
}

void destroy(Ui* ui) {
    if (ui->upload != nullptr) {
        ui->upload->data = nullptr; // the image's pixels are cairo's
        XDestroyImage(ui->upload);
    }
    cairo_surface_destroy(ui->image);
    if (ui->display != nullptr) {
        if (ui->gc != nullptr) {
            XFreeGC(ui->display, ui->gc);
        }
        if (ui->pixmap != 0) {
            XFreePixmap(ui->display, ui->pixmap);
        }
        if (ui->window != 0 && !ui->windowGone) {
            forget(ui->xcb, xcb_destroy_window_checked(ui->xcb, ui->window));
        }
        // Frees on the server whatever this connection still holds.
        XCloseDisplay(ui->display);
    }
    delete ui->picture;
    delete ui;
}

// cairo's RGB24 pixels are 32-bit words 0x00RRGGBB: what a 24-bit TrueColor
// visual with the usual masks takes as it is, in this machine's byte order.
bool takesCairoPixels(const Visual* visual, int depth) {
    return visual->c_class == TrueColor && (depth == 24 || depth == 32) &&
           visual->red_mask == 0xFF0000 && visual->green_mask == 0x00FF00 &&
           visual->blue_mask == 0x0000FF;
}

bool open(Ui* ui, Window parent, const LV2UI_Resize* resize) {
    ui->display = XOpenDisplay(nullptr);
    if (ui->display == nullptr) {
        return false;
    }
    ui->xcb = XGetXCBConnection(ui->display);
    const int screen = DefaultScreen(ui->display);
    Visual* visual = DefaultVisual(ui->display, screen);
    const int depth = DefaultDepth(ui->display, screen);
    const Window root = RootWindow(ui->display, screen);
    if (parent == 0) {
        parent = root;
    }
    if (!takesCairoPixels(visual, depth)) {
        return false;
    }
    ui->width = static_cast<int>(std::lround(kWidth * ui->scale));
    ui->height = static_cast<int>(std::lround(kHeight * ui->scale));

    // The window, its background the picture's so nothing else flashes
    // before the first copy. An explicit colormap and border pixel let the
    // parent have another visual.
    ui->window = xcb_generate_id(ui->xcb);
    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                            XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const uint32_t values[] = {kBackgroundRgb, 0, events,
                               static_cast<uint32_t>(DefaultColormap(ui->display, screen))};
    xcb_generic_error_t* error = xcb_request_check(
        ui->xcb,
        xcb_create_window_checked(
            ui->xcb, static_cast<uint8_t>(depth), ui->window, static_cast<xcb_window_t>(parent), 0,
            0, static_cast<uint16_t>(ui->width), static_cast<uint16_t>(ui->height), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, static_cast<xcb_visualid_t>(XVisualIDFromVisual(visual)),
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values));
    if (error != nullptr) {
        std::free(error);
        ui->window = 0;
        return false;
    }
    setSizeHints(ui);

    // Made on the root window, which outlives everything, not on ours.
    ui->pixmap = XCreatePixmap(ui->display, root, static_cast<unsigned>(ui->width),
                               static_cast<unsigned>(ui->height), static_cast<unsigned>(depth));
    XGCValues noExposures = {};
    noExposures.graphics_exposures = False;
    ui->gc = XCreateGC(ui->display, ui->pixmap, GCGraphicsExposures, &noExposures);
    ui->image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ui->width, ui->height);
    if (cairo_surface_status(ui->image) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    ui->upload = XCreateImage(ui->display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                              reinterpret_cast<char*>(cairo_image_surface_get_data(ui->image)),
                              static_cast<unsigned>(ui->width), static_cast<unsigned>(ui->height),
                              32, cairo_image_surface_get_stride(ui->image));
    if (ui->upload == nullptr || ui->upload->bits_per_pixel != 32) {
        return false;
    }
    // Xlib reorders the bytes if the server's order is not this machine's.
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    ui->upload->byte_order = first == 1 ? LSBFirst : MSBFirst;
    ui->picture = new (std::nothrow) Picture();
    if (ui->picture == nullptr) {
        return false;
    }
    redraw(ui);
    forget(ui->xcb, xcb_map_window_checked(ui->xcb, ui->window));
    xcb_flush(ui->xcb);
    if (resize != nullptr && resize->ui_resize != nullptr) {
        resize->ui_resize(resize->handle, ui->width, ui->height);
    }
    return true;
}

// Called by the host on its UI thread when it shows the plug-in's window.
LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function writeFunction, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginUri == nullptr || std::strcmp(pluginUri, kPluginUri) != 0 ||
        writeFunction == nullptr || widget == nullptr) {
        return nullptr;
    }
    Window parent = 0;
    const LV2UI_Resize* resize = nullptr;
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    const LV2UI_Touch* touch = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        const char* uri = features[i]->URI;
        void* data = features[i]->data;
        if (uri == nullptr) {
            continue;
        }
        if (std::strcmp(uri, LV2_UI__parent) == 0) {
            parent = static_cast<Window>(reinterpret_cast<uintptr_t>(data));
        } else if (std::strcmp(uri, LV2_UI__resize) == 0) {
            resize = static_cast<const LV2UI_Resize*>(data);
        } else if (std::strcmp(uri, LV2_URID__map) == 0) {
            map = static_cast<const LV2_URID_Map*>(data);
        } else if (std::strcmp(uri, LV2_OPTIONS__options) == 0) {
            options = static_cast<const LV2_Options_Option*>(data);
        } else if (std::strcmp(uri, LV2_UI__touch) == 0) {
            touch = static_cast<const LV2UI_Touch*>(data);
        }
    }

    Ui* ui = new (std::nothrow) Ui();
    if (ui == nullptr) {
        return nullptr;
    }
    ui->write = writeFunction;
    ui->controller = controller;
    ui->touch = touch;
    ui->scale = scaleFrom(options, map);
    if (!open(ui, parent, resize)) {
        destroy(ui);
        return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->window));
    return ui;
}

// Called by the host on its UI thread; the window may already be gone with
// its parent. A drag cut short ends its gesture, so the host's automation
// does not stay touched.
void cleanup(LV2UI_Handle handle) {
    Ui* ui = static_cast<Ui*>(handle);
    endDrag(ui);
    destroy(ui);
}

// Called by the host on its UI thread when a control port changes, by
// automation, a preset, or this window's own writes.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
    Ui* ui = static_cast<Ui*>(handle);
    if (format != 0 || size != sizeof(float) || buffer == nullptr) {
        return;
    }
    float value;
    std::memcpy(&value, buffer, sizeof(value));
    // The knob shows the amount that plays, whatever the host sends.
    const float held = heldAmount(value);
    // The host's echo of this window's own write changes nothing.
    if (port == kAmount && std::memcmp(&held, &ui->amount, sizeof(held)) != 0) {
        ui->amount = held;
        ui->anchor = held;
        ui->anchorY = ui->lastY;
        damage(ui, kKnob);
    } else if (port == kPower && (value > 0.0f) != ui->power) {
        ui->power = value > 0.0f;
        damage(ui, kButtonArea);
    }
    redraw(ui);
}

const void* extensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &kIdle;
    }
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kUiUri, instantiate, cleanup, portEvent, extensionData};

} // namespace

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor*
lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
