// The LV2 edition's window: an X11 child of the host's window, on an XCB
// connection of its own. Picture draws on a cairo image in this process; the
// changed rows go to a pixmap of ours, and from there to the window. It
// reaches the plug-in only through the host's write function for the two
// control ports, and redraws from the host's port events.
//
// XCB, not Xlib: a lost connection is a state XCB reports, where Xlib calls
// the process's I/O error handler, which exits (the host's own handler as
// much as Xlib's default). Once the connection is lost the window draws
// nothing more and idle says it has gone; cleanup still frees everything.
//
// The window is the one thing here that someone else can destroy (a host may
// destroy its parent first), so every request naming it is a checked request
// whose error is discarded. Everything else (the pixmap, the GC) is ours
// alone and cannot fail that way. cairo draws on the client side only.
#include "input.h"
#include "picture.h"
#include "ports.h"
#include "xcb_input.h"

#include <cairo.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <xcb/xcb.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace thudmore_lv2;
using namespace thudmore_ui;

// A checked request whose outcome nobody waits for: its error, if any, is
// dropped by XCB instead of coming back as an event.
void forget(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_discard_reply(c, cookie.sequence);
}

// Keeps a SIGPIPE of our writes from ending the host. libxcb writes with a
// plain sendmsg: a connection that stops taking bytes raises SIGPIPE, whose
// default ends the process. Only where that default is in force, the signal
// is blocked on this thread alone for one call from the host, and one raised
// meanwhile (by our writes, or by a host callback's, which sees EPIPE all the
// same) is taken before the host's mask comes back. A host that handles,
// ignores or blocks SIGPIPE itself is left as it is.
class PipeGuard {
  public:
    PipeGuard() {
        struct sigaction now;
        if (sigaction(SIGPIPE, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 ||
            now.sa_handler != SIG_DFL) {
            return;
        }
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        if (pthread_sigmask(SIG_BLOCK, &pipe_, &saved_) != 0) {
            return;
        }
        masked_ = true;
        taking_ = sigismember(&saved_, SIGPIPE) == 0 && !pending();
    }
    ~PipeGuard() {
        if (taking_ && pending()) {
            const timespec now = {0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        if (masked_) {
            pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        }
    }
    PipeGuard(const PipeGuard&) = delete;
    PipeGuard& operator=(const PipeGuard&) = delete;

  private:
    static bool pending() {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t pipe_;
    sigset_t saved_;
    bool masked_ = false;
    bool taking_ = false;
};

struct Ui;

// The input rules' edits, as the port writes inside touch: each value shows
// in the window at once and then goes to the host.
class PortEdits final : public ui_input::Edits {
  public:
    explicit PortEdits(Ui* ui) : ui_(ui) {}
    void begin(ui_input::Control control) override;
    void perform(ui_input::Control control, double value) override;
    void end(ui_input::Control control) override;

  private:
    Ui* ui_;
};

struct Ui {
    Ui() : edits(this), input(edits) {}

    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;

    xcb_connection_t* xcb = nullptr;
    bool lost = false; // the connection broke: nothing more is sent
    xcb_window_t window = 0;
    bool windowGone = false;
    xcb_pixmap_t pixmap = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 0;
    uint32_t maxRequestBytes = 0;
    cairo_surface_t* image = nullptr; // the picture at the window's size
    uint32_t* swapped = nullptr;      // its rows in the server's byte order, if not ours
    Picture* picture = nullptr;
    double scale = 1.0;
    int width = kWidth;
    int height = kHeight;

    float amount = kPorts[kAmount].defaultValue;
    bool power = kPorts[kPower].defaultValue > 0.0f;
    PortEdits edits;
    ui_input::Input input;
    xcb_input::Keymap keymap;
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

Port portOf(ui_input::Control control) {
    return control == ui_input::Control::amount ? kAmount : kPower;
}

void PortEdits::begin(ui_input::Control control) {
    gesture(ui_, portOf(control), true);
}

void PortEdits::perform(ui_input::Control control, double value) {
    if (control == ui_input::Control::amount) {
        ui_->amount = static_cast<float>(value);
        ui_->input.shown(ui_->amount);
        damage(ui_, kKnob);
        damage(ui_, kValueArea);
    } else {
        ui_->power = value > 0.0;
        damage(ui_, kWhole); // the knob dims with the power
    }
    write(ui_, portOf(control), static_cast<float>(value));
}

void PortEdits::end(ui_input::Control control) {
    gesture(ui_, portOf(control), false);
}

void endDrag(Ui* ui) {
    ui->input.release();
}

// Whether the connection is gone; the first time it is seen, a drag ends, as
// its release will never come.
bool connectionLost(Ui* ui) {
    if (!ui->lost && xcb_connection_has_error(ui->xcb) != 0) {
        ui->lost = true;
        endDrag(ui);
    }
    return ui->lost;
}

// Copies the pixmap to the window: the whole of it, or one exposed part.
void show(Ui* ui, int x, int y, int w, int h) {
    if (ui->windowGone) {
        return;
    }
    forget(ui->xcb, xcb_copy_area_checked(ui->xcb, ui->pixmap, ui->window, ui->gc,
                                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                                          static_cast<uint16_t>(w), static_cast<uint16_t>(h)));
}

// Sends rows top to bottom of the picture to the pixmap, whole rows so that
// they go straight from cairo's memory, as many to a request as the server
// takes.
void upload(Ui* ui, int top, int bottom) {
    const int stride = cairo_image_surface_get_stride(ui->image);
    const unsigned char* pixels = cairo_image_surface_get_data(ui->image);
    const int perRequest = std::max(1, static_cast<int>(ui->maxRequestBytes / unsigned(stride)));
    for (int y = top; y < bottom;) {
        const int rows = std::min(perRequest, bottom - y);
        const size_t offset = size_t(y) * size_t(stride);
        const size_t bytes = size_t(rows) * size_t(stride);
        const unsigned char* data = pixels + offset;
        if (ui->swapped != nullptr) {
            uint32_t* out = ui->swapped + offset / 4;
            for (size_t i = 0; i < bytes / 4; ++i) {
                uint32_t word;
                std::memcpy(&word, data + 4 * i, 4);
                out[i] = __builtin_bswap32(word);
            }
            data = reinterpret_cast<const unsigned char*>(out);
        }
        xcb_put_image(ui->xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, ui->pixmap, ui->gc,
                      static_cast<uint16_t>(ui->width), static_cast<uint16_t>(rows), 0,
                      static_cast<int16_t>(y), 0, ui->depth, static_cast<uint32_t>(bytes), data);
        y += rows;
    }
}

// Draws the picture and sends what changed on to the window; nothing once the
// connection is lost.
void redraw(Ui* ui) {
    if (empty(ui->damage) || connectionLost(ui)) {
        return;
    }
    cairo_t* cr = cairo_create(ui->image);
    cairo_scale(cr, ui->scale, ui->scale);
    ui->picture->draw(cr, ui->amount, ui->power, editor_layout::Look::perInstance);
    cairo_destroy(cr);
    cairo_surface_flush(ui->image);

    const Area d = ui->damage;
    ui->damage = {};
    const int left = std::max(0, static_cast<int>(std::floor(d.left * ui->scale)));
    const int top = std::max(0, static_cast<int>(std::floor(d.top * ui->scale)));
    const int right = std::min(ui->width, static_cast<int>(std::ceil(d.right * ui->scale)));
    const int bottom = std::min(ui->height, static_cast<int>(std::ceil(d.bottom * ui->scale)));
    upload(ui, top, bottom);
    show(ui, left, top, right - left, bottom - top);
    xcb_flush(ui->xcb);
}

// Window pixels to the picture's; the drag counts whole picture pixels.
int unscaled(const Ui* ui, int v) {
    return static_cast<int>(std::floor(v / ui->scale));
}

void dispatch(Ui* ui, const xcb_generic_event_t* e) {
    switch (e->response_type & 0x7F) {
    case XCB_EXPOSE: {
        const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
        if (x->window == ui->window) {
            show(ui, x->x, x->y, x->width, x->height);
        }
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
        if (b->event != ui->window) {
            break;
        }
        const bool shift = xcb_input::shift(b->state);
        if (b->detail == XCB_BUTTON_INDEX_1) {
            ui->input.press(unscaled(ui, b->event_x), unscaled(ui, b->event_y), b->time, shift,
                            ui->amount, ui->power);
        } else if (b->detail == xcb_input::kWheelUp || b->detail == xcb_input::kWheelDown) {
            ui->input.wheel(b->detail == xcb_input::kWheelUp ? 1.0 : -1.0, shift, ui->amount);
        }
        break;
    }
    case XCB_MOTION_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
        if (m->event == ui->window) {
            ui->input.move(unscaled(ui, m->event_y), xcb_input::shift(m->state));
        }
        break;
    }
    case XCB_KEY_PRESS: {
        // Only while the host or the window manager gives this window the
        // keyboard; it never takes the focus itself.
        const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
        ui_input::Key key;
        if (k->event == ui->window && xcb_input::keyOf(ui->keymap.keysym(k->detail), key)) {
            ui->input.key(key, xcb_input::shift(k->state), ui->amount);
        }
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_mapping_notify_event_t*>(e);
        if (m->request == XCB_MAPPING_KEYBOARD) {
            ui->keymap.load(ui->xcb);
        }
        break;
    }
    case XCB_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<const xcb_button_release_event_t*>(e);
        if (b->event == ui->window && b->detail == XCB_BUTTON_INDEX_1) {
            endDrag(ui);
        }
        break;
    }
    case XCB_LEAVE_NOTIFY: {
        // The press's implicit grab brings the release from anywhere, so
        // leaving the window does not end a drag; a grab taken by someone
        // else does, as the release will not come here.
        const auto* l = reinterpret_cast<const xcb_leave_notify_event_t*>(e);
        if (l->event == ui->window && l->mode == XCB_NOTIFY_MODE_GRAB) {
            endDrag(ui);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        // The parent went first: no release will come either.
        const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
        if (d->window == ui->window) {
            ui->windowGone = true;
            endDrag(ui);
        }
        break;
    }
    default:
        // Errors of unchecked requests land here too, and go.
        break;
    }
}

// Called by the host on its UI thread, often: takes what the X server has
// sent without waiting for more, and redraws if the state changed. Non-zero
// once the connection is lost: the window has gone for good.
int idle(LV2UI_Handle handle) {
    const PipeGuard guard;
    Ui* ui = static_cast<Ui*>(handle);
    if (connectionLost(ui)) {
        return 1;
    }
    while (xcb_generic_event_t* e = xcb_poll_for_event(ui->xcb)) {
        dispatch(ui, e);
        std::free(e);
    }
    redraw(ui);
    // The copies for exposures, drawn or not; nothing is sent if none wait.
    xcb_flush(ui->xcb);
    return connectionLost(ui) ? 1 : 0;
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
            if (scale >= editor_layout::kMinScale && scale <= editor_layout::kMaxScale) {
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
    cairo_surface_destroy(ui->image);
    std::free(ui->swapped);
    if (ui->xcb != nullptr) {
        // On a lost connection these send nothing, and the disconnect still
        // frees the connection's memory.
        if (ui->gc != 0) {
            xcb_free_gc(ui->xcb, ui->gc);
        }
        if (ui->pixmap != 0) {
            xcb_free_pixmap(ui->xcb, ui->pixmap);
        }
        if (ui->window != 0 && !ui->windowGone) {
            forget(ui->xcb, xcb_destroy_window_checked(ui->xcb, ui->window));
        }
        // A round trip, so the window is gone from the server before the
        // host's next request on its own connection: a disconnect alone
        // leaves it there until the server reads this connection.
        std::free(xcb_get_input_focus_reply(ui->xcb, xcb_get_input_focus(ui->xcb), nullptr));
        // Frees on the server whatever this connection still holds.
        xcb_disconnect(ui->xcb);
    }
    delete ui->picture;
    delete ui;
}

const xcb_screen_t* screenOf(const xcb_setup_t* setup, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == number) {
            return it.data;
        }
    }
    return nullptr;
}

const xcb_visualtype_t* visualOf(const xcb_screen_t* screen) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0;
         xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
             xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                return v.data;
            }
        }
    }
    return nullptr;
}

// cairo's RGB24 pixels are 32-bit words 0x00RRGGBB: what a 24-bit TrueColor
// visual with the usual masks takes as it is, if its pixmaps hold a pixel in
// 32 bits and pad rows to 32.
bool takesCairoPixels(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    const xcb_visualtype_t* visual = visualOf(screen);
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        (screen->root_depth != 24 && screen->root_depth != 32) || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
        return false;
    }
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0;
         xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
        }
    }
    return false;
}

bool open(Ui* ui, xcb_window_t parent, const LV2UI_Resize* resize) {
    int screenNumber = 0;
    ui->xcb = xcb_connect(nullptr, &screenNumber);
    if (connectionLost(ui)) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(ui->xcb);
    const xcb_screen_t* screen = screenOf(setup, screenNumber);
    if (screen == nullptr || !takesCairoPixels(setup, screen)) {
        return false;
    }
    if (parent == 0) {
        parent = screen->root;
    }
    ui->depth = screen->root_depth;
    ui->width = static_cast<int>(std::lround(kWidth * ui->scale));
    ui->height = static_cast<int>(std::lround(kHeight * ui->scale));

    // The window, its background the picture's so nothing else flashes
    // before the first copy. An explicit colormap and border pixel let the
    // parent have another visual.
    ui->window = xcb_generate_id(ui->xcb);
    const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                            XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                            XCB_EVENT_MASK_KEY_PRESS;
    const uint32_t values[] = {kBackgroundRgb, 0, events, screen->default_colormap};
    xcb_generic_error_t* error = xcb_request_check(
        ui->xcb,
        xcb_create_window_checked(
            ui->xcb, ui->depth, ui->window, parent, 0, 0, static_cast<uint16_t>(ui->width),
            static_cast<uint16_t>(ui->height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values));
    if (error != nullptr || connectionLost(ui)) {
        std::free(error);
        ui->window = 0;
        return false;
    }
    setSizeHints(ui);
    ui->keymap.load(ui->xcb);

    // Made on the root window, which outlives everything, not on ours.
    ui->pixmap = xcb_generate_id(ui->xcb);
    xcb_create_pixmap(ui->xcb, ui->depth, ui->pixmap, screen->root,
                      static_cast<uint16_t>(ui->width), static_cast<uint16_t>(ui->height));
    ui->gc = xcb_generate_id(ui->xcb);
    const uint32_t noExposures = 0;
    xcb_create_gc(ui->xcb, ui->gc, ui->pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    // Asked now, while the server answers: the answer is kept.
    const uint32_t header = sizeof(xcb_put_image_request_t);
    ui->maxRequestBytes = xcb_get_maximum_request_length(ui->xcb) * 4u - header;
    ui->image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ui->width, ui->height);
    if (cairo_surface_status(ui->image) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_stride(ui->image) != 4 * ui->width) {
        return false;
    }
    // The server takes the pixels in its own byte order.
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    const uint8_t ours = first == 1 ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
    if (setup->image_byte_order != ours) {
        ui->swapped = static_cast<uint32_t*>(
            std::malloc(size_t(cairo_image_surface_get_stride(ui->image)) * size_t(ui->height)));
        if (ui->swapped == nullptr) {
            return false;
        }
    }
    ui->picture = new (std::nothrow) Picture();
    if (ui->picture == nullptr) {
        return false;
    }
    redraw(ui);
    forget(ui->xcb, xcb_map_window_checked(ui->xcb, ui->window));
    xcb_flush(ui->xcb);
    if (connectionLost(ui)) {
        return false;
    }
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
    xcb_window_t parent = 0;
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
            parent = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(data));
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

    const PipeGuard guard;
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
    const PipeGuard guard;
    Ui* ui = static_cast<Ui*>(handle);
    endDrag(ui);
    destroy(ui);
}

// Called by the host on its UI thread when a control port changes, by
// automation, a preset, or this window's own writes.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
    const PipeGuard guard;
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
        ui->input.shown(held);
        damage(ui, kKnob);
        damage(ui, kValueArea);
    } else if (port == kPower && (value > 0.0f) != ui->power) {
        ui->power = value > 0.0f;
        damage(ui, kWhole);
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
