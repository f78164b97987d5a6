// One window per instance, made at set_parent and gone at destroy. Values the
// audio thread sets are picked up by the host's timer every 30 ms; edits go
// to the owner, which holds them at once and tells the host.
#include "gui.h"

#include "editor_layout.h"

#ifdef _WIN32
#include "win_window.h"
#else
#include "x11_window.h"
#endif

#include <cmath>
#include <cstring>
#include <new>

namespace thudmore_clap {

using namespace clap;

namespace {

// About 33 ticks a second. On Linux each tick also services the X11 connection, even when the host
// reports nothing on the descriptor.
constexpr uint32_t kTimerMs = 30;

#ifdef _WIN32
// The name and the PlatformWindow type below go together: a parent is accepted by this name, then
// its handle is passed to that window's open function.
constexpr const char* kApi = kWindowApiWin32;
using PlatformWindow = thudmore_view::WinWindow;
#else
constexpr const char* kApi = kWindowApiX11;
using PlatformWindow = thudmore_view::X11Window;
#endif

// The cast is unchecked, so Ext must be the table that id names. The result may be null, and the
// functions in it are tested by the callers.
template <typename Ext> const Ext* hostExtension(const clap_host* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr) {
        return nullptr;
    }
    return static_cast<const Ext*>(host->get_extension(host, id));
}

} // namespace

// Made by createGui, which calls ready() before handing it out. setParent opens the window and
// destroy() ends the object. host_ and owner_ are borrowed and must outlive it, since closing
// still calls the host.
class Gui {
  public:
    Gui(const clap_host* host, GuiOwner& owner) : host_(host), owner_(owner) {}
    ~Gui() { close(); }

    // Fetches the host tables that setParent uses. On Linux both are required, because setParent
    // calls them without a null test. On Windows the timer is optional.
    bool ready() {
        timers_ = hostExtension<clap_host_timer_support>(host_, kExtTimerSupport);
        // A table with a missing function counts as no table, so later code needs to test only
        // timers_.
        if (timers_ != nullptr &&
            (timers_->register_timer == nullptr || timers_->unregister_timer == nullptr)) {
            timers_ = nullptr;
        }
#ifdef _WIN32
        return true;
#else
        fds_ = hostExtension<clap_host_posix_fd_support>(host_, kExtPosixFdSupport);
        return timers_ != nullptr && fds_ != nullptr && fds_->register_fd != nullptr &&
               fds_->unregister_fd != nullptr;
#endif
    }

    // A scale that heldScale would alter is refused, not adjusted. NaN is refused too, as it
    // compares unequal to anything.
    bool setScale(double scale) {
        const double held = thudmore_view::heldScale(scale);
        if (held != scale) {
            return false;
        }
        if (scale_ != held) {
            scale_ = held;
            if (window_ != nullptr) {
#ifdef _WIN32
                thudmore_view::rescaleWinWindow(window_, scale_);
#else
                thudmore_view::rescaleX11Window(window_, scale_);
#endif
                // The host is asked for the new size only when a window is open. Before that, it
                // reads the size through guiSize.
                const auto* gui = hostExtension<clap_host_gui>(host_, kExtGui);
                if (gui != nullptr && gui->request_resize != nullptr) {
                    uint32_t w, h;
                    size(w, h);
                    gui->request_resize(host_, w, h);
                }
            }
        }
        return true;
    }

    void size(uint32_t& width, uint32_t& height) const {
        // Rounded to nearest, not cut: a client width of 333 at scale 1.5 gives 499.5 and so 500.
        width = static_cast<uint32_t>(std::lround(editor_layout::kClientWidth * scale_));
        height = static_cast<uint32_t>(std::lround(editor_layout::kClientHeight * scale_));
    }

    bool setParent(const clap_window* parent) {
        // One window at a time: a second parent is refused while a window is open. After a failed
        // open window_ is null again, so the host may retry.
        if (window_ != nullptr || parent == nullptr || parent->api == nullptr ||
            std::strcmp(parent->api, kApi) != 0) {
            return false;
        }
        // Read before the window opens, as its first values and as what changed() compares with. A
        // value that moves meanwhile then shows up as a difference at the next check.
        amount_ = owner_.shownAmount();
        power_ = owner_.shownPower();
#ifdef _WIN32
        if (parent->win32 == nullptr) {
            return false;
        }
        window_ = thudmore_view::openWinWindow(static_cast<HWND>(parent->win32), scale_, amount_,
                                               power_, owner_);
        if (window_ == nullptr) {
            return false;
        }
        // A failed timer does not fail the call here. The window stays open, and guiChanged can
        // still update it.
        timing_ = timers_ != nullptr && timers_->register_timer(host_, kTimerMs, &timer_);
#else
        const auto id = static_cast<uint32_t>(parent->x11);
        // An X11 id has 32 bits but the field may hold 64: 0x100000001 would narrow to 1, another
        // window, so it is refused.
        if (id != parent->x11) {
            return false;
        }
        window_ = thudmore_view::openX11Window(id, scale_, amount_, power_, owner_);
        if (window_ == nullptr) {
            return false;
        }
        fd_ = thudmore_view::x11Descriptor(window_);
        // Each flag records a step that succeeded, and && skips the timer if the descriptor was
        // refused. close() then undoes exactly what was done.
        watching_ = fds_->register_fd(host_, fd_, kPosixFdRead | kPosixFdError);
        timing_ = watching_ && timers_->register_timer(host_, kTimerMs, &timer_);
        if (!timing_) {
            close();
            return false;
        }
#endif
        return true;
    }

    void onFd(int fd) {
#ifndef _WIN32
        if (watching_ && fd == fd_) {
            service();
        }
#else
        (void)fd;
#endif
    }

    void onTimer(clap_id id) {
        if (!timing_ || id != timer_) {
            return;
        }
        // Must come before service(), which may delete this object when a destroy is pending.
        // Nothing may touch a member after that call.
        changed();
#ifndef _WIN32
        service();
#endif
    }

    // Shows the instance's values, when they are new.
    void changed() {
        if (window_ == nullptr) {
            return;
        }
        const float amount = owner_.shownAmount();
        const bool power = owner_.shownPower();
        // amount_ and power_ hold what was last passed to the window from here, so an unchanged
        // tick costs no redraw. Edits made in the window do not update them.
        if (amount == amount_ && power == power_) {
            return;
        }
        amount_ = amount;
        power_ = power;
#ifdef _WIN32
        thudmore_view::showOnWinWindow(window_, amount, power);
#else
        thudmore_view::showOnX11Window(window_, amount, power, true);
#endif
    }

    // A destroy from inside the window's own service (an edit's host call)
    // closes the window when the service ends.
    void destroy() {
        if (servicing_) {
            closing_ = true;
            return;
        }
        delete this;
    }

  private:
    // Registrations go before the window, so the host no longer watches the descriptor when its
    // connection closes. The flags and the null window_ let a second call, from the destructor
    // after a failed setParent, do nothing.
    void close() {
        if (timing_) {
            timers_->unregister_timer(host_, timer_);
            timing_ = false;
        }
#ifdef _WIN32
        if (window_ != nullptr) {
            thudmore_view::closeWinWindow(window_);
        }
#else
        if (watching_) {
            fds_->unregister_fd(host_, fd_);
            watching_ = false;
        }
        if (window_ != nullptr) {
            thudmore_view::closeX11Window(window_);
        }
#endif
        window_ = nullptr;
    }

#ifndef _WIN32
    // An edit handled in x11Service can lead the host to call destroy(). servicing_ makes that
    // call only set closing_, so the object outlives the service and is deleted here, with nothing
    // read afterwards.
    void service() {
        servicing_ = true;
        const bool alive = thudmore_view::x11Service(window_);
        servicing_ = false;
        if (closing_) {
            delete this;
            return;
        }
        // A descriptor whose other end is gone keeps reporting ready, so the host is told to drop
        // it. Clearing watching_ keeps close() from unregistering it twice.
        if (!alive && watching_) {
            // The connection is lost: the window stays inert until destroyed.
            fds_->unregister_fd(host_, fd_);
            watching_ = false;
        }
    }
    const clap_host_posix_fd_support* fds_ = nullptr;
    int fd_ = -1;
    bool watching_ = false;
#endif

    const clap_host* host_;
    GuiOwner& owner_;
    const clap_host_timer_support* timers_ = nullptr;
    // Has a meaning only while timing_ is true.
    clap_id timer_ = kInvalidId;
    bool timing_ = false;
    bool servicing_ = false;
    bool closing_ = false;
    double scale_ = 1.0;
    float amount_ = 0.0f;
    bool power_ = true;
    PlatformWindow* window_ = nullptr;
};

const char* guiApi() {
    return kApi;
}

// Opens no window yet: that waits for setGuiParent. Null also comes back when memory runs out,
// since the allocation does not throw.
Gui* createGui(const clap_host* host, GuiOwner& owner, const char* api, bool floating) {
    if (floating || api == nullptr || std::strcmp(api, kApi) != 0) {
        return nullptr;
    }
    Gui* gui = new (std::nothrow) Gui(host, owner);
    if (gui != nullptr && !gui->ready()) {
        delete gui;
        return nullptr;
    }
    return gui;
}

// Takes null, unlike the functions below, which use gui unchecked. The caller must drop its
// pointer afterwards even if the deletion is delayed.
void destroyGui(Gui* gui) {
    if (gui != nullptr) {
        gui->destroy();
    }
}

bool setGuiScale(Gui* gui, double scale) {
    return gui->setScale(scale);
}

void guiSize(const Gui* gui, uint32_t& width, uint32_t& height) {
    gui->size(width, height);
}

bool setGuiParent(Gui* gui, const clap_window* window) {
    return gui->setParent(window);
}

// The flags are not used: reading and errors both lead to the same service call, which finds out
// whether the connection still lives.
void guiFd(Gui* gui, int fd, uint32_t) {
    gui->onFd(fd);
}

void guiTimer(Gui* gui, clap_id timer) {
    gui->onTimer(timer);
}

void guiChanged(Gui* gui) {
    gui->changed();
}

} // namespace thudmore_clap
