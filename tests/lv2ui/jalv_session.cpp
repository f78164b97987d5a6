/*
 * Runs a JACK server and jalv.gtk3 as child processes, finds the plug-in's window in the X window
 * tree and captures it. The constructor sets the environment before it spawns anything, since both
 * children inherit it. waitForWindow then fills toplevel_ and widget_, and captureWhen reads
 * widget_, so it has to come later. Waits poll through one helper that reports a timeout as false.
 */
#include "jalv_session.h"

#include "ui_host.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Taken by value because argv points into these strings, which must stay alive and writable during
// the call. A failed start gives -1, which running() and stop() take as no child.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// Waits after the signal so that the child is reaped, then sets the pid to -1, which makes a
// second call do nothing.
void stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

// With WNOHANG, waitpid gives 0 only while the child lives. The call that first finds it ended
// also reaps it.
bool running(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

std::string name(Display* display, Window window) {
    char* text = nullptr;
    std::string result;
    if (XFetchName(display, window, &text) && text != nullptr) {
        result = text;
        XFree(text);
    }
    return result;
}

// The deepest window below `window` with the picture's size.
Window findWidget(Display* display, Window window) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && found == 0; ++i) {
            // Goes down before testing the child itself, so a match further in wins over its
            // ancestors.
            found = findWidget(display, children[i]);
            XWindowAttributes a;
            if (found == 0 && XGetWindowAttributes(display, children[i], &a) && a.width == 414 &&
                a.height == 405 && a.map_state == IsViewable) {
                Window r, p, *grand = nullptr;
                unsigned m = 0;
                // Only a window without children counts: a container of the same 414 by 405 is
                // passed over.
                if (XQueryTree(display, children[i], &r, &p, &grand, &m) && m == 0) {
                    found = children[i];
                }
                if (grand != nullptr) {
                    XFree(grand);
                }
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return found;
}

template <class F> bool within(std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The limit is checked between tries only, so a slow done() can overrun it.
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

JalvSession::JalvSession(const std::string& lv2Path)
    : server_("thudmore-ui-" + std::to_string(getpid())) {
    display_ = XOpenDisplay(nullptr);
    // Everything below goes to both children through the environment.
    setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    // lilv takes only absolute folders.
    char* absolute = realpath(lv2Path.c_str(), nullptr);
    // realpath gives null for a folder that doesn't exist; the path then goes on as it came.
    // setenv copies the text, so it can be freed next.
    setenv("LV2_PATH", absolute != nullptr ? absolute : lv2Path.c_str(), 1);
    std::free(absolute);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    jack_ =
        spawn({"jackd", "--no-realtime", "-n", server_, "-d", "dummy", "-r", "48000", "-p", "256"});
    // jalv leaves at once while the server is not up yet: start it until it stays.
    within(std::chrono::seconds(10), [&] {
        if (!running(jalv_)) {
            jalv_ = spawn({"jalv.gtk3", "urn:orvelle:thudmore"});
            // Time for a jalv that finds no server to exit, so that the check below doesn't count
            // it as staying.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return running(jalv_);
    });
}

JalvSession::~JalvSession() {
    stop(jalv_);
    stop(jack_);
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

bool JalvSession::waitForWindow(int x, int y) {
    if (display_ == nullptr || !running(jalv_)) {
        return false;
    }
    const bool found = within(std::chrono::seconds(10), [&] {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n);
        // Cleared on each try, so a window found earlier but gone since isn't kept.
        toplevel_ = 0;
        for (unsigned i = 0; i < n && toplevel_ == 0; ++i) {
            if (name(display_, children[i]) == "Thudmore") {
                toplevel_ = children[i];
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        widget_ = toplevel_ != 0 ? findWidget(display_, toplevel_) : 0;
        return widget_ != 0;
    });
    return found && captureWhen(x, y, rgb(255, 80, 160)).width == 414;
}

Image JalvSession::captureWhen(int x, int y, uint32_t colour) {
    Image image;
    within(std::chrono::seconds(5), [&] {
        image = captureWindow(display_, widget_);
        // The size is tested first to keep at() inside the picture: x = 248 needs a width of at
        // least 249.
        return image.width > x && image.height > y && image.at(x, y) == colour;
    });
    return image;
}
