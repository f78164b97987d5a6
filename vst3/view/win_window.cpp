// The window's class runs the system's default procedure; each window is
// switched to ours once made and back to the default when it goes, so
// neither the class nor a window left behind (by a host that never removes
// the view) points into this module after it is unloaded.
#include "win_window.h"

#include "gdi_picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace thudmore_view {

namespace {

using namespace editor_layout;

constexpr const wchar_t* kClassName = L"ThudmoreView";
// Sent to the window's own thread by a remove on another thread.
constexpr UINT kCloseMessage = WM_APP + 1;
// How long a remove on another thread waits for the window's thread, which
// may be busy or hung, before leaving the window inert instead.
constexpr UINT kCloseWaitMs = 2000;
// How long it then waits for that thread to leave the window procedure; an
// unload waits less, as every thread that loads a library waits meanwhile.
constexpr ULONGLONG kDrainMs = 200;
constexpr ULONGLONG kUnloadDrainMs = 50;

extern "C" IMAGE_DOS_HEADER __ImageBase;
HINSTANCE self() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// Threads inside the window procedure, for a remove that cannot go through
// the window's own thread.
std::atomic<int> inside{0};

// The windows of this module that exist, and the class they share.
std::mutex lock;
std::vector<HWND>* live = nullptr;

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// With the lock held.
bool addWindow(HWND hwnd) {
    if (live == nullptr) {
        live = new (std::nothrow) std::vector<HWND>();
    }
    if (live == nullptr) {
        return false;
    }
    try {
        live->push_back(hwnd);
    } catch (...) {
        return false;
    }
    return true;
}

void removeWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(lock);
    if (live != nullptr) {
        live->erase(std::remove(live->begin(), live->end(), hwnd), live->end());
    }
}

// The last window gone takes the class with it, once it is destroyed (not
// from inside its destruction, when it still holds the class). A class still
// holding an inert window stays, running the default procedure, until a
// later view's end.
void releaseClass() {
    std::lock_guard<std::mutex> guard(lock);
    if (live != nullptr && live->empty()) {
        delete live;
        live = nullptr;
    }
    if (live == nullptr) {
        UnregisterClassW(kClassName, self());
    }
}

bool registerClass() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    if (GetClassInfoExW(self(), kClassName, &wc)) {
        return true;
    }
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = self();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
}

// Leaves a window running the default procedure, and closed by its own
// thread when that thread next pumps messages (the default procedure
// destroys a window on WM_CLOSE). Sends nothing, waits on nobody.
void makeInert(HWND hwnd) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

int mouseX(LPARAM lParam) {
    return static_cast<int16_t>(lParam & 0xFFFF);
}
int mouseY(LPARAM lParam) {
    return static_cast<int16_t>((lParam >> 16) & 0xFFFF);
}

bool shiftHeld() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}

bool shift(WPARAM keys) {
    return (keys & MK_SHIFT) != 0;
}

// The keys the window takes, by virtual key.
constexpr ui_input::KeyCode<WPARAM> kKeys[] = {
    {VK_UP, Key::up},        {VK_DOWN, Key::down},     {VK_LEFT, Key::left}, {VK_RIGHT, Key::right},
    {VK_PRIOR, Key::pageUp}, {VK_NEXT, Key::pageDown}, {VK_HOME, Key::home}, {VK_END, Key::end},
};

} // namespace

class WinWindow final {
  public:
    WinWindow(double scale, float amount, bool power, Edits& owner)
        : relay_(owner), pointer_(relay_, GetDoubleClickTime()), scale_(scale), amount_(amount),
          power_(power) {}

    bool open(HWND parent) {
        std::lock_guard<std::mutex> guard(lock);
        if (!registerClass()) {
            return false;
        }
        HWND hwnd =
            CreateWindowExW(0, kClassName, L"Thudmore", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                            0, width(), height(), parent, nullptr, self(), nullptr);
        if (hwnd != nullptr && !addWindow(hwnd)) {
            DestroyWindow(hwnd); // still the default procedure's
            hwnd = nullptr;
        }
        if (hwnd == nullptr) {
            if (live == nullptr) {
                UnregisterClassW(kClassName, self());
            }
            return false;
        }
        hwnd_ = hwnd;
        thread_ = GetWindowThreadProcessId(hwnd, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
        InvalidateRect(hwnd, nullptr, FALSE);
        return true;
    }

    void close() {
        HWND hwnd = hwnd_;
        if (hwnd == nullptr || thread_ == GetCurrentThreadId()) {
            closeHere();
            return;
        }
        DWORD_PTR ignored = 0;
        if (SendMessageTimeoutW(hwnd, kCloseMessage, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                kCloseWaitMs, &ignored) != 0) {
            return; // closed and freed on the window's thread
        }
        // The window's thread did not answer: nothing of ours stays reachable
        // through the window, and the window goes when that thread pumps.
        relay_.stop();
        makeInert(hwnd);
        removeWindow(hwnd);
        releaseClass();
        const ULONGLONG end = GetTickCount64() + kDrainMs;
        while (inside.load(std::memory_order_acquire) != 0 && GetTickCount64() < end) {
            Sleep(1);
        }
        // A thread still inside may yet touch this object: it is left, not freed.
        if (inside.load(std::memory_order_acquire) == 0) {
            delete this;
        }
    }

    void show(float amount, bool power) {
        amount_.store(amount, std::memory_order_relaxed);
        power_.store(power, std::memory_order_relaxed);
        if (HWND hwnd = hwnd_) {
            InvalidateRect(hwnd, nullptr, FALSE);
        }
    }

    void rescale(double scale) {
        scale_ = scale;
        if (hwnd_ != nullptr) {
            SetWindowPos(hwnd_, nullptr, 0, 0, width(), height(),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            InvalidateRect(hwnd_, nullptr, FALSE);
        }
    }

    HWND hwnd() const { return hwnd_; }

    // A key or wheel step the host passed to the view, on the window's thread.
    void key(Key key, bool shift) {
        pointer_.key(key, shift, amount_.load(std::memory_order_relaxed));
    }
    void wheel(double notches, bool shift) {
        pointer_.wheel(notches, shift, amount_.load(std::memory_order_relaxed));
    }

    // Called by the window procedure, on the window's thread.
    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        ++depth_;
        LRESULT result = 0;
        switch (message) {
        case WM_PAINT:
            paint(hwnd);
            break;
        case WM_ERASEBKGND:
            result = 1; // the paint covers every pixel
            break;
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            pointer_.press(unscaled(mouseX(lParam)), unscaled(mouseY(lParam)),
                           static_cast<uint32_t>(GetMessageTime()), shift(wParam),
                           amount_.load(std::memory_order_relaxed),
                           power_.load(std::memory_order_relaxed));
            if (!pointer_.dragging() && GetCapture() == hwnd) {
                ReleaseCapture();
            }
            break;
        case WM_MOUSEMOVE:
            pointer_.move(unscaled(mouseY(lParam)), shift(wParam));
            break;
        case WM_MOUSEWHEEL:
            // A high-resolution wheel sends parts of a notch, and a fast one
            // several at once: one gesture per message either way.
            pointer_.wheel(GET_WHEEL_DELTA_WPARAM(wParam) / double(WHEEL_DELTA),
                           shift(GET_KEYSTATE_WPARAM(wParam)),
                           amount_.load(std::memory_order_relaxed));
            break;
        case WM_KEYDOWN: {
            // Only while the host gives this window the keyboard focus; it
            // never takes it itself, so the host's own keys stay the host's.
            Key key;
            if (ui_input::keyOf(kKeys, wParam, key)) {
                this->key(key, shiftHeld());
            } else {
                result = DefWindowProcW(hwnd, message, wParam, lParam);
            }
            break;
        }
        case WM_LBUTTONUP:
            pointer_.release();
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            break;
        case WM_CAPTURECHANGED:
            pointer_.release();
            break;
        case kCloseMessage:
            closeHere();
            break;
        case WM_NCDESTROY:
            // The parent went first, or this is our own DestroyWindow.
            pointer_.release();
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            removeWindow(hwnd);
            hwnd_ = nullptr;
            result = DefWindowProcW(hwnd, message, wParam, lParam);
            break;
        default:
            result = DefWindowProcW(hwnd, message, wParam, lParam);
            break;
        }
        if (--depth_ == 0 && freeLater_) {
            delete this;
        }
        return result;
    }

  private:
    ~WinWindow() = default;

    // On the window's thread, or on any once the window is gone. Inside the
    // window procedure (a host that removes the view from its edit callback)
    // the object lives until the outermost call returns.
    void closeHere() {
        pointer_.release();
        relay_.stop();
        if (HWND hwnd = hwnd_) {
            DestroyWindow(hwnd);
        }
        releaseClass();
        if (depth_ > 0) {
            freeLater_ = true;
        } else {
            delete this;
        }
    }

    int width() const { return static_cast<int>(std::lround(kClientWidth * scale_)); }
    int height() const { return static_cast<int>(std::lround(kClientHeight * scale_)); }
    int unscaled(int v) const { return static_cast<int>(std::floor(v / scale_)); }

    // Drawn off screen and copied at once, so no half-drawn picture shows.
    // Without BeginPaint, which sends the erase and the frame's paint from
    // inside this frame: a host's hook may hold either on a lock of a thread
    // that is unloading the module. What BeginPaint would let through is
    // validated first (an invalidation during the drawing is kept) and
    // painted, clipped alike, through the window's own DC.
    void paint(HWND hwnd) {
        const float amount = amount_.load(std::memory_order_relaxed);
        const bool power = power_.load(std::memory_order_relaxed);
        pointer_.shown(amount);
        HRGN update = CreateRectRgn(0, 0, 0, 0);
        if (update == nullptr) {
            ValidateRect(hwnd, nullptr); // no paint loop when GDI is short
            return;
        }
        if (GetUpdateRgn(hwnd, update, FALSE) == ERROR || !ValidateRgn(hwnd, update)) {
            DeleteObject(update);
            return;
        }
        HDC screen = GetDC(hwnd);
        if (screen == nullptr) {
            DeleteObject(update);
            return;
        }
        SelectClipRgn(screen, update);
        const int w = width(), h = height();
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(screen, w, h) : nullptr;
        if (bitmap != nullptr) {
            HGDIOBJ old = SelectObject(memory, bitmap);
            if (scale_ != 1.0) {
                SetGraphicsMode(memory, GM_ADVANCED);
                const XFORM scaling = {static_cast<FLOAT>(scale_), 0.0f, 0.0f,
                                       static_cast<FLOAT>(scale_), 0.0f, 0.0f};
                SetWorldTransform(memory, &scaling);
            }
            gdi_picture::draw(memory, {0, 0, kClientWidth, kClientHeight}, amount, power,
                              Look::perInstance);
            ModifyWorldTransform(memory, nullptr, MWT_IDENTITY);
            BitBlt(screen, 0, 0, w, h, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteObject(bitmap);
        }
        if (memory != nullptr) {
            DeleteDC(memory);
        }
        ReleaseDC(hwnd, screen);
        DeleteObject(update);
    }

    Relay relay_;
    Input pointer_;
    double scale_;
    std::atomic<float> amount_;
    std::atomic<bool> power_;
    // Read by a remove or a show on another thread.
    std::atomic<HWND> hwnd_{nullptr};
    DWORD thread_ = 0;
    bool freeLater_ = false;
    int depth_ = 0;
};

namespace {

// Called by Windows on the window's thread.
LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    inside.fetch_add(1, std::memory_order_acquire);
    auto* window = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const LRESULT result = window != nullptr ? window->handle(hwnd, message, wParam, lParam)
                                             : DefWindowProcW(hwnd, message, wParam, lParam);
    inside.fetch_sub(1, std::memory_order_release);
    return result;
}

} // namespace

WinWindow* openWinWindow(HWND parent, double scale, float amount, bool power, Edits& edits) {
    if (parent == nullptr || !IsWindow(parent)) {
        return nullptr;
    }
    auto* window = new (std::nothrow) WinWindow(scale, amount, power, edits);
    if (window == nullptr) {
        return nullptr;
    }
    if (!window->open(parent)) {
        closeWinWindow(window);
        return nullptr;
    }
    return window;
}

void closeWinWindow(WinWindow* window) {
    if (window != nullptr) {
        window->close();
    }
}

void showOnWinWindow(WinWindow* window, float amount, bool power) {
    window->show(amount, power);
}

void rescaleWinWindow(WinWindow* window, double scale) {
    window->rescale(scale);
}

void keyOnWinWindow(WinWindow* window, Key key, bool shift) {
    window->key(key, shift);
}

void wheelOnWinWindow(WinWindow* window, double notches, bool shift) {
    window->wheel(notches, shift);
}

HWND windowHandle(const WinWindow* window) {
    return window->hwnd();
}

} // namespace thudmore_view

// A host that unloads the module with views still attached: each window is
// left inert, so nothing Windows calls points into the unloaded image, and
// the unload waits, bounded, for a thread inside the window procedure (a
// paint) to leave it. At process exit (reserved not null) the image stays
// mapped: nothing is done.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    using namespace thudmore_view;
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (live != nullptr) {
                for (HWND hwnd : *live) {
                    makeInert(hwnd);
                }
                delete live;
                live = nullptr;
            }
            UnregisterClassW(kClassName, self());
        }
        const ULONGLONG end = GetTickCount64() + kUnloadDrainMs;
        while (inside.load(std::memory_order_acquire) != 0 && GetTickCount64() < end) {
            Sleep(1);
        }
    }
    return TRUE;
}
