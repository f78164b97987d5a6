// The plug-in's own window: a free-standing top-level window with the amount
// knob and the power button, driven by the host's message loop.
#include "editor.h"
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

constexpr COLORREF kBackground = RGB(15, 15, 15);
constexpr COLORREF kTitle = RGB(255, 80, 160);
constexpr COLORREF kSubtitle = RGB(180, 180, 180);
constexpr COLORREF kRing = RGB(255, 60, 150);
constexpr COLORREF kFace = RGB(40, 40, 40);
constexpr COLORREF kFaceEdge = RGB(90, 90, 90);
constexpr COLORREF kPointer = RGB(255, 80, 160);
constexpr COLORREF kPowerLabel = RGB(220, 220, 220);
constexpr COLORREF kButtonOn = RGB(255, 70, 160);
constexpr COLORREF kButtonOff = RGB(60, 60, 60);
constexpr COLORREF kButtonText = RGB(255, 255, 255);

constexpr int kKnobX = 200;
constexpr int kKnobY = 200;
constexpr int kFaceRadius = 70;
constexpr int kRingRadius = kFaceRadius + 12;
constexpr double kPointerLength = 50.0;
constexpr RECT kButton = {145, 320, 255, 365};

// Text positions are the top-left corners of the text.
constexpr POINT kTitleAt = {35, 30};
constexpr POINT kSubtitleAt = {120, 75};
constexpr POINT kPowerLabelAt = {170, 285};
constexpr int kTitleHeight = 34;
constexpr int kSmallHeight = 18; // the subtitle, the power label and the button text

HFONT makeFont(int height, int weight) {
    return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0,
                       "Segoe UI");
}

// Selected like every other drawing object, though FillRect is handed the brush too.
void fill(HDC hdc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ old = SelectObject(hdc, brush);
    FillRect(hdc, &rect, brush);
    SelectObject(hdc, old);
    DeleteObject(brush);
}

void text(HDC hdc, int x, int y, const char* s, int height, int weight, COLORREF colour) {
    HFONT font = makeFont(height, weight);
    HGDIOBJ old = SelectObject(hdc, font);
    SetTextColor(hdc, colour);
    TextOutA(hdc, x, y, s, lstrlenA(s));
    SelectObject(hdc, old);
    DeleteObject(font);
}

// pen == nullptr keeps the device context's own pen.
void ellipse(HDC hdc, int radius, COLORREF colour, HPEN pen) {
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    HGDIOBJ oldPen = pen != nullptr ? SelectObject(hdc, pen) : nullptr;
    Ellipse(hdc, kKnobX - radius, kKnobY - radius, kKnobX + radius, kKnobY + radius);
    if (oldPen != nullptr) {
        SelectObject(hdc, oldPen);
    }
    SelectObject(hdc, oldBrush);
    DeleteObject(brush);
}

void drawGUI(HDC hdc) {
    RECT client;
    GetClientRect(g_hwnd, &client);
    fill(hdc, client, kBackground);
    SetBkMode(hdc, TRANSPARENT);

    text(hdc, kTitleAt.x, kTitleAt.y, "Thudmore by Orvelle", kTitleHeight, FW_BOLD, kTitle);
    text(hdc, kSubtitleAt.x, kSubtitleAt.y, "Orvelle", kSmallHeight, FW_NORMAL, kSubtitle);

    ellipse(hdc, kRingRadius, kRing, nullptr);
    HPEN edge = CreatePen(PS_SOLID, 3, kFaceEdge);
    ellipse(hdc, kFaceRadius, kFace, edge);
    DeleteObject(edge);

    // Single precision in the written order; the trigonometry in double. The
    // constant is 3.141592f on purpose, not pi: the documented pointer ends
    // are computed with it, and pi would move the ends of some amounts by a
    // pixel.
    const float a = params[0].load(std::memory_order_relaxed);
    const float degrees = 270.0f * a - 135.0f;
    const double theta = degrees * 3.141592f / 180.0f;
    // A host amount with no angle (NaN, or so large that 270 * a is infinite)
    // gets no pointer: its end would be NaN, which no integer holds.
    if (std::isfinite(theta)) {
        const int endX = kKnobX + static_cast<int>(std::cos(theta) * kPointerLength);
        const int endY = kKnobY + static_cast<int>(std::sin(theta) * kPointerLength);
        HPEN pointer = CreatePen(PS_SOLID, 5, kPointer);
        HGDIOBJ oldPen = SelectObject(hdc, pointer);
        MoveToEx(hdc, kKnobX, kKnobY, nullptr);
        LineTo(hdc, endX, endY);
        SelectObject(hdc, oldPen);
        DeleteObject(pointer);
    }

    text(hdc, kPowerLabelAt.x, kPowerLabelAt.y, "POWER", kSmallHeight, FW_NORMAL, kPowerLabel);

    const bool on = effectEnabled.load(std::memory_order_relaxed);
    fill(hdc, kButton, on ? kButtonOn : kButtonOff);
    HFONT font = makeFont(kSmallHeight, FW_BOLD);
    HGDIOBJ oldFont = SelectObject(hdc, font);
    SetTextColor(hdc, kButtonText);
    RECT button = kButton;
    DrawTextA(hdc, on ? "ON" : "OFF", -1, &button, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    SelectObject(hdc, oldFont);
    DeleteObject(font);
}

// Inclusive on all four edges, one pixel wider and taller than the fill.
bool inButton(int x, int y) {
    return x >= kButton.left && x <= kButton.right && y >= kButton.top && y <= kButton.bottom;
}

// Mouse positions are unsigned 16-bit client coordinates, not sign-extended.
int mouseX(LPARAM lParam) {
    return static_cast<uint16_t>(lParam & 0xFFFF);
}
int mouseY(LPARAM lParam) {
    return static_cast<uint16_t>((lParam >> 16) & 0xFFFF);
}

// A host amount with no value to add to (NaN, or an infinity, which the clamp
// would hold at its end for good) starts a drag step from the nearer end of
// 0..1; NaN has none, and starts from 0.
float dragStart(float amount) {
    if (std::isfinite(amount)) {
        return amount;
    }
    return amount > 0.0f ? 1.0f : 0.0f;
}

void invalidate(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Called by the host's message loop, on the thread that sent effOpen. Writes the
// amount and the power state that the audio thread reads without a lock.
LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        drawGUI(hdc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_MOUSEMOVE:
        if (dragging.load(std::memory_order_relaxed)) {
            const int y = mouseY(lParam);
            const int32_t delta = lastMouseY - y;
            float amount = 0.005f * static_cast<float>(delta) +
                           dragStart(params[0].load(std::memory_order_relaxed));
            if (amount < 0.0f) {
                amount = 0.0f;
            }
            if (amount > 1.0f) {
                amount = 1.0f;
            }
            params[0].store(amount, std::memory_order_relaxed);
            lastMouseY = y;
            invalidate(hwnd);
        }
        return 0;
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
        return 0;
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
        dragging.store(false, std::memory_order_relaxed);
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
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

// The class can go only when no window of it is left; while an inert one
// holds it, it is pointed at the default procedure through that window (a
// class is reached through any of its windows). Sends nothing either.
// EnumWindows takes the list whole: stepping with FindWindowEx can miss
// windows while other windows change places.
BOOL CALLBACK pointClassAway(HWND hwnd, LPARAM) {
    char name[32] = {};
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    // Other processes have windows of this class name too, some at the same base.
    if (process != GetCurrentProcessId() || GetClassNameA(hwnd, name, sizeof(name)) == 0 ||
        lstrcmpA(name, kClassName) != 0 ||
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE)) != self()) {
        return TRUE;
    }
    SetClassLongPtrA(hwnd, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    return FALSE;
}

void releaseClass() {
    if (!UnregisterClassA(kClassName, self())) {
        EnumWindows(pointClassAway, 0);
    }
}

} // namespace

void createGUI() {
    // A window goes with the thread that made it; a handle it left is no window.
    if (g_hwnd != nullptr && IsWindow(g_hwnd)) {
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
    g_hwnd = CreateWindowExA(0, kClassName, "Thudmore", WS_CAPTION, kWindowX, kWindowY,
                             kWindowWidth, kWindowHeight, nullptr, nullptr, self(), nullptr);
    if (g_hwnd == nullptr) {
        return;
    }
    // A class still held by an inert window runs the default procedure, which
    // answers the creation's messages as WndProc would; WndProc takes over now.
    const auto ours = reinterpret_cast<LONG_PTR>(WndProc);
    if (GetWindowLongPtrA(g_hwnd, GWLP_WNDPROC) != ours) {
        SetClassLongPtrA(g_hwnd, GCLP_WNDPROC, ours);
        SetWindowLongPtrA(g_hwnd, GWLP_WNDPROC, ours);
    }
    ShowWindow(g_hwnd, SW_SHOW);
}

// Called by effClose on any thread. The window's own thread destroys it; any
// other thread leaves it inert rather than wait for a thread that may be
// blocked, perhaps on this very one.
void destroyGUI() {
    if (g_hwnd != nullptr && IsWindow(g_hwnd)) {
        if (GetWindowThreadProcessId(g_hwnd, nullptr) == GetCurrentThreadId()) {
            DestroyWindow(g_hwnd);
        } else {
            makeInert(g_hwnd);
        }
    }
    g_hwnd = nullptr;
    releaseClass();
}

// An unload without effClose runs under the loader lock, where destroying the
// window could send messages to the host's windows and wait on their threads:
// it is left inert instead, on whatever thread. At process exit (reserved not
// null) the image stays mapped to the end, so a late message still finds
// WndProc: nothing is done.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        if (g_hwnd != nullptr && IsWindow(g_hwnd)) {
            makeInert(g_hwnd);
        }
        g_hwnd = nullptr;
        releaseClass();
    }
    return TRUE;
}
