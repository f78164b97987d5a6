// The plug-in's own window: a free-standing top-level window with the amount
// knob and the power button, driven by the host's message loop.
#include "editor.h"
#include "plugin.h"

#include <windows.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr const char* kClassName = "PunchwellGUI";

// Asks the window's own thread to destroy it: no other thread can. Registered
// by name, so no message a host sends by number can mean it.
UINT destroyMessage = 0;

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

    text(hdc, 35, 30, "Thudmore by Orvelle", 34, FW_BOLD, kTitle);
    text(hdc, 120, 75, "Orvelle", 18, FW_NORMAL, kSubtitle);

    ellipse(hdc, kRingRadius, kRing, nullptr);
    HPEN edge = CreatePen(PS_SOLID, 3, kFaceEdge);
    ellipse(hdc, kFaceRadius, kFace, edge);
    DeleteObject(edge);

    // Single precision in the written order; the trigonometry in double.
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

    text(hdc, 170, 285, "POWER", 18, FW_NORMAL, kPowerLabel);

    const bool on = effectEnabled.load(std::memory_order_relaxed);
    fill(hdc, kButton, on ? kButtonOn : kButtonOff);
    HFONT font = makeFont(18, FW_BOLD);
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

void invalidate(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Called by the host's message loop, on the thread that sent effOpen. Writes the
// amount and the power state that the audio thread reads without a lock.
LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == destroyMessage && destroyMessage != 0) {
        DestroyWindow(hwnd);
        UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
        return 0;
    }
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
            float amount =
                0.005f * static_cast<float>(delta) + params[0].load(std::memory_order_relaxed);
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

} // namespace

void createGUI() {
    // A window goes with the thread that made it; a handle it left is no window.
    if (g_hwnd != nullptr && IsWindow(g_hwnd)) {
        return;
    }
    destroyMessage = RegisterWindowMessageA("Thudmore.destroyGUI");
    HINSTANCE host = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    if (!GetClassInfoA(host, kClassName, &wc)) {
        wc = {};
        wc.lpfnWndProc = WndProc;
        wc.hInstance = host;
        wc.lpszClassName = kClassName;
        RegisterClassA(&wc);
    }
    g_hwnd = CreateWindowExA(0, kClassName, "Thudmore", WS_CAPTION, 300, 200, 420, 430, nullptr,
                             nullptr, host, nullptr);
    if (g_hwnd != nullptr) {
        ShowWindow(g_hwnd, SW_SHOW);
    }
}

void destroyGUI() {
    if (g_hwnd != nullptr) {
        if (GetWindowThreadProcessId(g_hwnd, nullptr) == GetCurrentThreadId()) {
            DestroyWindow(g_hwnd);
        } else {
            // Closed from another thread: the window's thread destroys it, at
            // once if it is pumping messages, else at its next message.
            DWORD_PTR ignored;
            if (!SendMessageTimeoutA(g_hwnd, destroyMessage, 0, 0, SMTO_NORMAL, 1000, &ignored)) {
                PostMessageA(g_hwnd, destroyMessage, 0, 0);
            }
        }
        g_hwnd = nullptr;
    }
    // The class belongs to the host's module and would outlive our unload with
    // a window procedure pointing into freed code; it fails harmlessly while any
    // window of the class is still open.
    UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
}
