// Only XCB, never Xlib: an error about our window (which the host may destroy
// with its parent) comes back as an event on our own connection and is
// dropped there, and no process-wide handler is ever involved. The picture is
// drawn by cairo into an image in this process and sent with PutImage;
// nothing of cairo's holds on to the connection.
#include "x11_window.h"

#include "picture.h"
#include "xcb_input.h"

#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace thudmore_view {

using namespace editor_layout;

namespace {

// The screen's visual takes cairo's RGB24 words (0x00RRGGBB) as they are.
bool takesCairoPixels(const xcb_screen_t* screen) {
    // The screen names its root visual only by ID, so the channel masks have to be found by
    // walking the visuals listed under the root's depth. If the root visual isn't among them the
    // answer is false.
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem != 0;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != screen->root_depth) {
            continue;
        }
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem != 0;
             xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                // With these masks a word such as 0x00FF8000 shows as red 255, green 128, blue 0,
                // so rows can go out without conversion. Another mask order would swap colours, so
                // it is refused here.
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
                       v.data->blue_mask == 0x0000FF &&
                       (screen->root_depth == 24 || screen->root_depth == 32);
            }
        }
    }
    return false;
}

} // namespace

class X11Window final {
  public:
    // relay_ must stay declared before pointer_: members are built in declaration order, and
    // pointer_ is constructed from relay_.
    X11Window(double scale, float amount, bool power, Edits& owner)
        : relay_(owner), pointer_(relay_), scale_(scale), amount_(amount), power_(power) {}

    ~X11Window() {
        cairo_surface_destroy(image_);
        delete picture_;
        if (c_ != nullptr) {
            if (window_ != 0 && !windowGone_) {
                xcb_destroy_window(c_, window_);
            }
            if (gc_ != 0) {
                xcb_free_gc(c_, gc_);
            }
            // A round trip, so the window is gone from the server before the
            // host's next request on its own connection: a disconnect alone
            // leaves it there until the server reads this connection.
            std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
            // Frees on the server whatever the connection still holds.
            xcb_disconnect(c_);
        }
    }

    bool open(uint32_t parent) {
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) {
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(c_);
        auto roots = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && roots.rem != 0; ++i) {
            xcb_screen_next(&roots);
        }
        const xcb_screen_t* screen = roots.rem != 0 ? roots.data : nullptr;
        if (screen == nullptr || !takesCairoPixels(screen) || parent == 0) {
            return false;
        }
        depth_ = screen->root_depth;
        picture_ = new (std::nothrow) thudmore_ui::Picture();
        if (picture_ == nullptr || !makeImage()) {
            return false;
        }

        window_ = xcb_generate_id(c_);
        const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                XCB_EVENT_MASK_KEY_PRESS;
        // An explicit colormap and border pixel let the parent have another visual.
        const uint32_t values[] = {thudmore_ui::kBackgroundRgb, 0, events,
                                   screen->default_colormap};
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_create_window_checked(
                    c_, depth_, window_, parent, 0, 0, static_cast<uint16_t>(width_),
                    static_cast<uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                    values));
        if (error != nullptr) {
            std::free(error);
            window_ = 0;
            return false;
        }
        keymap_.load(c_);
        // Made on the root window, which outlives ours.
        gc_ = xcb_generate_id(c_);
        const uint32_t noExposures = 0;
        xcb_create_gc(c_, gc_, screen->root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        return true;
    }

    int descriptor() const { return xcb_get_file_descriptor(c_); }
    uint32_t id() const { return window_; }

    // False once closed from inside (this is then freed) or the connection lost.
    bool service() {
        if (lost_) {
            return false;
        }
        inService_ = true;
        // closing_ is tested before each poll: once an edit has led to close(), no further event
        // is dispatched.
        while (!closing_) {
            // Null means either an empty queue or a broken connection; the error check after the
            // loop tells them apart.
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (event == nullptr) {
                break;
            }
            dispatch(event);
            std::free(event);
        }
        inService_ = false;
        if (closing_) {
            // No member may be touched after this, and the caller must drop its pointer.
            delete this;
            return false;
        }
        if (xcb_connection_has_error(c_)) {
            // The server went away: the drag cannot end with a release.
            lost_ = true;
            pointer_.release();
            return false;
        }
        // Also picks up values another thread left through show() since the last call.
        redraw();
        return true;
    }

    // `here` may be true only on the UI thread, since redraw() uses the image and the connection.
    // Other threads touch just the two atomics; relaxed order is enough because no other data is
    // published through them.
    void show(float amount, bool power, bool here) {
        amount_.store(amount, std::memory_order_relaxed);
        power_.store(power, std::memory_order_relaxed);
        if (here) {
            redraw();
        }
    }

    void rescale(double scale) {
        if (scale == scale_ || lost_) {
            return;
        }
        scale_ = scale;
        if (!makeImage()) {
            return;
        }
        if (!windowGone_) {
            const uint32_t size[] = {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)};
            // The server takes requests in order, so the window has its new size before the image
            // from redraw() arrives. The flush in send() carries both.
            xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 size);
        }
        redraw();
    }

    // A key or a wheel step the host passed to the view.
    void key(Key key, bool shift) {
        pointer_.key(key, shift, amount_.load(std::memory_order_relaxed));
    }
    void wheel(double notches, bool shift) {
        pointer_.wheel(notches, shift, amount_.load(std::memory_order_relaxed));
    }

    // A host that removes the view from inside an edit it was told of (during
    // service) has the window freed when that service returns.
    void close() {
        // The release goes first, so that the end of a drag can still pass through the relay
        // before it is stopped.
        pointer_.release();
        relay_.stop();
        if (inService_) {
            closing_ = true;
        } else {
            delete this;
        }
    }

  private:
    // Sizes round to the nearest pixel: a client width of 301 at scale 1.5 would give 451.5, so
    // 452. Cairo returns a surface object even on failure, hence the status check; destroying a
    // null surface, as on the first call, does nothing.
    bool makeImage() {
        width_ = static_cast<int>(std::lround(kClientWidth * scale_));
        height_ = static_cast<int>(std::lround(kClientHeight * scale_));
        cairo_surface_destroy(image_);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        // The new image is blank: send() holds back until redraw() has filled it, and redraw()
        // paints even if the values are unchanged.
        drawn_ = false;
        return cairo_surface_status(image_) == CAIRO_STATUS_SUCCESS;
    }

    // Floor, not truncation, because a drag can leave the window upwards: y = -1 at scale 2 gives
    // -1, where truncation would give 0.
    int unscaled(int v) const { return static_cast<int>(std::floor(v / scale_)); }

    void dispatch(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7F) {
        case 0: // an error, about a window gone with its parent, say: nothing to do
            break;
        case XCB_EXPOSE: {
            auto* e = reinterpret_cast<const xcb_expose_event_t*>(event);
            if (e->window == window_ && e->count == 0) {
                send();
            }
            break;
        }
        case XCB_BUTTON_PRESS: {
            auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
            if (e->event != window_) {
                break;
            }
            const bool shift = xcb_input::shift(e->state);
            const float amount = amount_.load(std::memory_order_relaxed);
            if (e->detail == 1) {
                pointer_.press(unscaled(e->event_x), unscaled(e->event_y), e->time, shift, amount,
                               power_.load(std::memory_order_relaxed));
            } else if (e->detail == xcb_input::kWheelUp || e->detail == xcb_input::kWheelDown) {
                pointer_.wheel(e->detail == xcb_input::kWheelUp ? 1.0 : -1.0, shift, amount);
            }
            break;
        }
        case XCB_MOTION_NOTIFY: {
            auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
            if (e->event == window_) {
                pointer_.move(unscaled(e->event_y), xcb_input::shift(e->state));
            }
            break;
        }
        case XCB_KEY_PRESS: {
            // Only while the host gives this window the keyboard; it never
            // takes the focus itself. Hosts may pass keys through the view too.
            auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
            Key key;
            if (e->event == window_ && xcb_input::keyOf(keymap_.keysym(e->detail), key)) {
                this->key(key, xcb_input::shift(e->state));
            }
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            auto* e = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
            if (e->request == XCB_MAPPING_KEYBOARD) {
                keymap_.load(c_);
            }
            break;
        }
        case XCB_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<const xcb_button_release_event_t*>(event);
            if (e->event == window_ && e->detail == 1) {
                pointer_.release();
            }
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            // The press's implicit grab brings the release from anywhere; a
            // grab someone else takes means it will not come here.
            auto* e = reinterpret_cast<const xcb_leave_notify_event_t*>(event);
            if (e->event == window_ && e->mode == XCB_NOTIFY_MODE_GRAB) {
                pointer_.release();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (e->window == window_) {
                windowGone_ = true;
                pointer_.release();
            }
            break;
        }
        default:
            break;
        }
    }

    // Draws the picture if the values shown have changed, and sends it.
    void redraw() {
        const float amount = amount_.load(std::memory_order_relaxed);
        const bool power = power_.load(std::memory_order_relaxed);
        pointer_.shown(amount);
        if (lost_ || (drawn_ && std::memcmp(&amount, &drawnAmount_, sizeof amount) == 0 &&
                      power == drawnPower_)) {
            return;
        }
        cairo_t* cr = cairo_create(image_);
        cairo_scale(cr, scale_, scale_);
        picture_->draw(cr, amount, power, Look::perInstance);
        cairo_destroy(cr);
        cairo_surface_flush(image_);
        drawn_ = true;
        drawnAmount_ = amount;
        drawnPower_ = power;
        send();
    }

    // The image to the window, in bands that each fit one request.
    void send() {
        if (windowGone_ || lost_ || !drawn_) {
            return;
        }
        const int stride = cairo_image_surface_get_stride(image_);
        const unsigned char* data = cairo_image_surface_get_data(image_);
        // The limit comes in units of four bytes, and 64 bytes are kept back for the request's
        // header. A limit of 65535 leaves 262076 bytes: at a stride of 1600 that is 163 rows, so
        // 300 rows go as 163 and 137.
        const uint32_t maxBytes = xcb_get_maximum_request_length(c_) * 4u - 64u;
        // At least one row, or the loop below would not advance.
        const int rows = std::max(1, static_cast<int>(maxBytes / static_cast<uint32_t>(stride)));
        for (int y = 0; y < height_; y += rows) {
            const int n = std::min(rows, height_ - y);
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_,
                          static_cast<uint16_t>(width_), static_cast<uint16_t>(n), 0,
                          static_cast<int16_t>(y), 0, depth_, static_cast<uint32_t>(stride * n),
                          data + static_cast<size_t>(y) * static_cast<size_t>(stride));
        }
        xcb_flush(c_);
    }

    Relay relay_;
    Input pointer_;
    xcb_input::Keymap keymap_;
    double scale_;
    // The values to show, the only members that other threads write.
    std::atomic<float> amount_;
    std::atomic<bool> power_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    uint8_t depth_ = 24;
    int width_ = kClientWidth;
    int height_ = kClientHeight;
    cairo_surface_t* image_ = nullptr;
    thudmore_ui::Picture* picture_ = nullptr;
    bool windowGone_ = false;
    bool lost_ = false;
    bool inService_ = false;
    bool closing_ = false;
    // True while image_ holds the picture of drawnAmount_ and drawnPower_.
    bool drawn_ = false;
    float drawnAmount_ = 0.0f;
    bool drawnPower_ = false;
};

X11Window* openX11Window(uint32_t parent, double scale, float amount, bool power, Edits& edits) {
    auto* window = new (std::nothrow) X11Window(scale, amount, power, edits);
    if (window != nullptr && !window->open(parent)) {
        delete window;
        return nullptr;
    }
    if (window != nullptr) {
        // Draws the first picture now, before the host's run loop has begun to watch the
        // descriptor.
        window->service();
    }
    return window;
}

// Null is accepted here only; the calls below need a window.
void closeX11Window(X11Window* window) {
    if (window != nullptr) {
        window->close();
    }
}

int x11Descriptor(const X11Window* window) {
    return window->descriptor();
}

bool x11Service(X11Window* window) {
    return window->service();
}

void showOnX11Window(X11Window* window, float amount, bool power, bool here) {
    window->show(amount, power, here);
}

void rescaleX11Window(X11Window* window, double scale) {
    window->rescale(scale);
}

void keyOnX11Window(X11Window* window, Key key, bool shift) {
    window->key(key, shift);
}

void wheelOnX11Window(X11Window* window, double notches, bool shift) {
    window->wheel(notches, shift);
}

uint32_t x11WindowId(const X11Window* window) {
    return window->id();
}

} // namespace thudmore_view
