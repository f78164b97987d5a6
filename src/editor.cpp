// The plug-in's own window: a free-standing top-level window with the amount
// knob and the power button, driven by the host's message loop.
#include "editor.h"
#include "gdi_picture.h"
#include "knob.h"
#include "plugin.h"

#include <windows.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr const char* kClassName = "PunchwellGUI";

// This image's own module handle: the class and the window are registered
// under it, so a second copy of the DLL in the process has a class of its own
// and unloading one copy never touches the other's windows.
extern "C" IMAGE_DOS_HEADER __ImageBase;
HINSTANCE self() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

constexpr int kWindowX = 300;
constexpr int kWindowY = 200;
constexpr int kWindowWidth = 420; // outer size, frame included
constexpr int kWindowHeight = 430;

using knob::inButton;

void drawGUI(HWND hwnd, HDC hdc) {
    RECT client = {};
    GetClientRect(hwnd, &client);
    gdi_picture::draw(hdc, client, params[0].load(std::memory_order_relaxed),
                      effectEnabled.load(std::memory_order_relaxed));
}

// Mouse positions are unsigned 16-bit client coordinates, not sign-extended.
int mouseX(LPARAM lParam) {
    return static_cast<uint16_t>(lParam & 0xFFFF);
}
int mouseY(LPARAM lParam) {
    return static_cast<uint16_t>((lParam >> 16) & 0xFFFF);
}

void invalidate(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Paints what BeginPaint would let through, clipped alike, but without it:
// BeginPaint sends the erase (and the frame's paint), which a host's hook may
// hold on a lock of the thread unloading the plug-in. Validating first, as
// BeginPaint does, keeps an invalidation made during the drawing. What is
// left to the default procedure sends no erase for the validated area.
void paint(HWND hwnd) {
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    if (update == nullptr) {
        return;
    }
    if (GetUpdateRgn(hwnd, update, FALSE) != ERROR && ValidateRgn(hwnd, update)) {
        HDC hdc = GetDC(hwnd);
        if (hdc != nullptr) {
            SelectClipRgn(hdc, update);
            drawGUI(hwnd, hdc);
            ReleaseDC(hwnd, hdc);
        }
    }
    DeleteObject(update);
}

// Where the window stands. Opens and closes on several threads at once agree
// through compare-exchange on it: one thread at a time makes the window or
// takes it down, and the others come back at once instead of waiting on it.
enum Phase : int {
    kNone,           // no window
    kCreating,       // a thread is making it
    kCreatingClosed, // and a close came meanwhile: that thread takes it down again
    kOpen,           // g_hwnd is the window, made on windowThread
    kClosing,        // a thread is taking it down
};
std::atomic<int> phase{kNone};
std::atomic<DWORD> windowThread{0};

// The threads inside the window procedure's own handling, and a bit that turns
// new ones away to the default procedure. One word, so that a close setting
// the bit and a thread counting itself in fall in one order: once the close
// has seen no thread inside, none can enter.
constexpr uint32_t kShut = 0x80000000u;
std::atomic<uint32_t> gate{kShut};

// How long a close waits for the threads inside to leave. A paint takes a few
// milliseconds; a thread still inside after this waits on something the close
// cannot give it, and waiting longer would stall the host for nothing.
constexpr ULONGLONG kCloseDrainMs = 200;
// Under the loader lock every thread that starts, ends or loads a library
// waits meanwhile, so the unload waits less.
constexpr ULONGLONG kUnloadDrainMs = 50;

// Every window made that may still exist, wherever the host has put it: the
// class is reached through them, as a list of top-level windows misses one
// the host re-parented into its own. Written by the thread making a window.
constexpr int kMadeSlots = 64;
std::atomic<HWND> made[kMadeSlots];
int nextSlot = 0;

bool enter(HWND hwnd) {
    if ((gate.fetch_add(1, std::memory_order_acquire) & kShut) != 0 ||
        hwnd != g_hwnd.load(std::memory_order_relaxed)) {
        gate.fetch_sub(1, std::memory_order_release);
        return false;
    }
    return true;
}

void leave() {
    gate.fetch_sub(1, std::memory_order_release);
}

void handle(HWND hwnd, UINT message, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        paint(hwnd);
        break;
    case WM_MOUSEMOVE:
        if (dragging.load(std::memory_order_relaxed)) {
            const int y = mouseY(lParam);
            const int32_t delta = lastMouseY - y;
            const float amount = knob::stepped(params[0].load(std::memory_order_relaxed), delta);
            params[0].store(amount, std::memory_order_relaxed);
            lastMouseY = y;
            invalidate(hwnd);
        }
        break;
    case WM_LBUTTONDOWN:
        if (inButton(mouseX(lParam), mouseY(lParam))) {
            effectEnabled.store(!effectEnabled.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
            invalidate(hwnd);
        } else {
            dragging.store(true, std::memory_order_relaxed);
            lastMouseY = mouseY(lParam);
            // Without capture a release outside the window is never seen, so
            // leaving the window ends the drag instead.
            TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
            TrackMouseEvent(&track);
        }
        break;
    default: // WM_LBUTTONUP, WM_MOUSELEAVE
        dragging.store(false, std::memory_order_relaxed);
        break;
    }
}

// Called by the host's message loop, on the thread that sent effOpen. Writes the
// amount and the power state that the audio thread reads without a lock. The
// messages drawn or handled for input pass the gate; the close commands are
// refused without it, touching no state; the rest go on to the default
// procedure as a tail call, so that no frame of this module stays on the stack
// while the system runs a modal loop (a move of the window) or waits on
// another thread there.
LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return 0;
        }
        break;
    case WM_PAINT:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
        if (enter(hwnd)) {
            handle(hwnd, message, lParam);
            leave();
            // The default procedure's BeginPaint paints a frame still due,
            // with no frame of ours on the stack.
            if (message != WM_PAINT) {
                return 0;
            }
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Leaves a window of ours that this thread cannot destroy with nothing that
// calls into this module: it runs the system's default procedure from here on,
// and the posted close (which the default procedure answers by destroying the
// window) takes it down when its own thread next pumps messages, or the system
// does when that thread ends. Sends nothing and waits on nobody, so it is fit
// for any thread and for the loader lock.
void makeInert(HWND hwnd) {
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

// A window of this module's class that still exists.
bool ours(HWND hwnd) {
    char name[32] = {};
    return hwnd != nullptr && IsWindow(hwnd) && GetClassNameA(hwnd, name, sizeof(name)) != 0 &&
           lstrcmpA(name, kClassName) == 0 &&
           reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE)) == self();
}

// A class is reached through any of its windows; sends nothing.
void pointClassAway(HWND hwnd) {
    SetClassLongPtrA(hwnd, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
}

// The class can go only when no window of it is left; while an inert one
// holds it, it is pointed at the default procedure through that window.
void releaseClass() {
    if (UnregisterClassA(kClassName, self())) {
        return;
    }
    for (std::atomic<HWND>& slot : made) {
        HWND hwnd = slot.load(std::memory_order_relaxed);
        if (ours(hwnd)) {
            pointClassAway(hwnd);
            return;
        }
    }
}

// Slots of windows gone are freed; with every slot holding a window that still
// exists, the slots give way in turn, as any one of them reaches the class.
void record(HWND hwnd) {
    int slot = -1;
    for (int i = 0; i < kMadeSlots; ++i) {
        HWND old = made[i].load(std::memory_order_relaxed);
        if (old == nullptr || !IsWindow(old)) {
            made[i].store(nullptr, std::memory_order_relaxed);
            slot = slot < 0 ? i : slot;
        }
    }
    if (slot < 0) {
        slot = nextSlot;
        nextSlot = (nextSlot + 1) % kMadeSlots;
    }
    made[slot].store(hwnd, std::memory_order_relaxed);
}

bool inside() {
    return (gate.load(std::memory_order_acquire) & ~kShut) != 0;
}

// The reference that holds the module loaded for a thread left inside, let go
// once no thread is: only a thread that ends as it lets go has no frame of
// ours on its stack when the image goes.
DWORD WINAPI letGoWhenLeft(void*) {
    while (inside()) {
        Sleep(5);
    }
    FreeLibraryAndExitThread(self(), 0);
}

// A thread still inside after a close's bound waits on something, perhaps on
// a lock of the very thread that will unload next: the module stays loaded
// until it has left. Without a thread to let go, it stays to the process's end.
void holdWhileInside() {
    HMODULE held = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(&__ImageBase), &held)) {
        HANDLE thread = CreateThread(nullptr, 0, letGoWhenLeft, nullptr, 0, nullptr);
        if (thread != nullptr) {
            CloseHandle(thread);
        }
    }
}

// Waits until no thread is inside the window procedure, or the bound has
// passed. Pumping, it answers the messages other threads send this one
// meanwhile, as a thread blocked in SendMessage does: the thread inside may be
// waiting for such an answer (a host's hook, or a window it re-parented ours
// into, on this thread). Only the loader lock's drain does not pump, and it
// cannot hold the module: the unload is under way.
void drain(ULONGLONG bound, bool pumping) {
    const ULONGLONG end = GetTickCount64() + bound;
    while (inside() && GetTickCount64() < end) {
        if (pumping) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else {
            Sleep(1);
        }
    }
    if (pumping && inside()) {
        holdWhileInside();
    }
}

// DestroyWindow tells the window's parents of it and waits for their threads
// to answer: a parent of another thread (a host that re-parented the window)
// may be waiting on this one.
bool parentElsewhere(HWND hwnd) {
    HWND desktop = GetDesktopWindow();
    for (HWND parent = GetAncestor(hwnd, GA_PARENT); parent != nullptr && parent != desktop;
         parent = GetAncestor(parent, GA_PARENT)) {
        if (GetWindowThreadProcessId(parent, nullptr) != GetCurrentThreadId()) {
            return true;
        }
    }
    return false;
}

// Takes the window down on any thread. When this returns no thread can enter
// the window procedure, and none is inside it unless one stayed there past the
// bounded wait (200 ms) below. Its own thread destroys it,
// except under the loader lock, where destroying could send to the host's
// windows and wait on their threads, and when a parent of another thread would
// be told. Any other thread leaves it inert rather than wait for a thread that
// may be blocked, perhaps on this very one, and waits only, bounded, for the
// window's thread to leave the window procedure. That thread never waits on
// itself: a close from inside the window procedure (a host's hook) returns to it.
void takeDown(HWND hwnd, bool underLoaderLock) {
    gate.fetch_or(kShut, std::memory_order_acq_rel);
    const bool own = windowThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
    if (ours(hwnd)) {
        pointClassAway(hwnd);
        if (own && !underLoaderLock && !parentElsewhere(hwnd)) {
            DestroyWindow(hwnd);
        } else {
            makeInert(hwnd);
        }
    }
    if (!own) {
        drain(underLoaderLock ? kUnloadDrainMs : kCloseDrainMs, !underLoaderLock);
    }
    releaseClass();
}

} // namespace

void createGUI() {
    // A window goes with the thread that made it; a handle it left is no window.
    int p = phase.load(std::memory_order_acquire);
    if (p == kOpen && ours(g_hwnd.load(std::memory_order_relaxed))) {
        return;
    }
    // Another thread making the window or taking it down: this open comes
    // back at once, as if it came just before that thread's.
    if ((p != kNone && p != kOpen) ||
        !phase.compare_exchange_strong(p, kCreating, std::memory_order_acq_rel)) {
        return;
    }
    // A class left by a window that has gone since goes now.
    UnregisterClassA(kClassName, self());
    WNDCLASSA wc = {};
    if (!GetClassInfoA(self(), kClassName, &wc)) {
        wc = {};
        wc.lpfnWndProc = WndProc;
        wc.hInstance = self();
        wc.lpszClassName = kClassName;
        RegisterClassA(&wc);
    }
    HWND hwnd = CreateWindowExA(0, kClassName, "Thudmore", WS_CAPTION, kWindowX, kWindowY,
                                kWindowWidth, kWindowHeight, nullptr, nullptr, self(), nullptr);
    if (hwnd != nullptr) {
        record(hwnd);
        // A class still held by an inert window runs the default procedure,
        // which answers the creation's messages as WndProc would; WndProc
        // takes over now.
        const auto procedure = reinterpret_cast<LONG_PTR>(WndProc);
        if (GetWindowLongPtrA(hwnd, GWLP_WNDPROC) != procedure) {
            SetClassLongPtrA(hwnd, GCLP_WNDPROC, procedure);
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, procedure);
        }
        windowThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
        g_hwnd.store(hwnd, std::memory_order_relaxed);
        gate.fetch_and(~kShut, std::memory_order_acq_rel);
        ShowWindow(hwnd, SW_SHOW);
    }
    int creating = kCreating;
    if (phase.compare_exchange_strong(creating, hwnd != nullptr ? kOpen : kNone,
                                      std::memory_order_acq_rel)) {
        return;
    }
    // A close came while the window was being made: it goes again, here.
    if (hwnd != nullptr) {
        takeDown(hwnd, false);
    }
    g_hwnd.store(nullptr, std::memory_order_relaxed);
    phase.store(kNone, std::memory_order_release);
}

// Called by effClose on any thread; a close while another thread makes the
// window leaves it to that thread, and one while another takes it down waits
// as that one does for the window procedure to be left.
void destroyGUI() {
    int p = phase.load(std::memory_order_acquire);
    for (;;) {
        switch (p) {
        case kOpen:
            if (phase.compare_exchange_weak(p, kClosing, std::memory_order_acq_rel)) {
                takeDown(g_hwnd.load(std::memory_order_relaxed), false);
                g_hwnd.store(nullptr, std::memory_order_relaxed);
                phase.store(kNone, std::memory_order_release);
                return;
            }
            break;
        case kCreating:
            if (phase.compare_exchange_weak(p, kCreatingClosed, std::memory_order_acq_rel)) {
                return;
            }
            break;
        case kClosing:
            if (windowThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
                drain(kCloseDrainMs, true);
            }
            return;
        default:
            return;
        }
    }
}

// An unload without effClose runs under the loader lock: the window is left
// inert on whatever thread, and the unload waits, bounded and answering no
// message, for the window's thread to leave the window procedure; a paint
// needs nothing the loader lock holds, so it is over in milliseconds, and a
// thread that waits on this one (or on the lock) is given up on after the
// bound rather than deadlocked. At process exit (reserved not null) the image
// stays mapped to the end, so a late message still finds WndProc: nothing is
// done.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        HWND hwnd = g_hwnd.load(std::memory_order_relaxed);
        if (hwnd != nullptr) {
            takeDown(hwnd, true);
        } else {
            releaseClass();
        }
        g_hwnd.store(nullptr, std::memory_order_relaxed);
        phase.store(kNone, std::memory_order_relaxed);
    }
    return TRUE;
}
