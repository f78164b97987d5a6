/*
 * Holds at most one effect record per loaded DLL and makes it on demand: a call that goes through
 * record() creates one when none is held, and close() or unload() forgets it. The free functions
 * play the user and the message loop. mouse() sends straight to a window, while pointerTo()
 * injects real input, which is handled only once pump() has run the queue, so movePointer() does
 * both before it checks the position.
 */
#include "harness.h"

#include "bypass.h"

#include <gtest/gtest.h>

#include <string>

Plugin::Plugin() {
    if (dll_.entry() != nullptr && record() == nullptr) {
        ADD_FAILURE() << "no effect record";
    }
}

AEffect* Plugin::record() {
    if (effect_ == nullptr) {
        effect_ = dll_.newRecord();
    }
    return effect_;
}

// dispatch() would first make a record if none were held, so unload() checks effect_ before it
// calls this.
intptr_t Plugin::close() {
    const intptr_t result = dispatch(effClose);
    effect_ = nullptr;
    return result;
}

Plugin::~Plugin() {
    unload();
}

void Plugin::unload() {
    // The record's dispatcher is code in the DLL, so effClose must go out before the DLL is
    // released. When the destructor follows an explicit unload(), effect_ is null and no second
    // effClose is sent.
    if (dll_.handle() != nullptr && effect_ != nullptr) {
        close();
    }
    dll_.unload();
    effect_ = nullptr;
}

intptr_t Plugin::dispatch(int32_t opcode) {
    return record()->dispatcher(record(), opcode, 0, 0, nullptr, 0.0f);
}

bool Plugin::bypassed() {
    return ::bypassed(record());
}

LRESULT mouse(HWND hwnd, UINT message, int x, int y) {
    const WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : 0;
    // The masks keep a negative coordinate inside its own half: x = -1, y = 2 packs to 0x0002FFFF,
    // where an unmasked x would overwrite y.
    const LPARAM point = static_cast<LPARAM>(static_cast<uint32_t>(y & 0xFFFF) << 16 |
                                             static_cast<uint32_t>(x & 0xFFFF));
    return SendMessageA(hwnd, message, keys, point);
}

void pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Sleeps until input arrives, but at most 5 ms, so the deadline is still checked when the
        // queue stays empty.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount64() < end);
}

void pointerTo(POINT screen) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute positions are 1/65536ths of the screen, truncated to pixels.
    input.mi.dx = (screen.x * 65536 + width - 1) / width;
    // Rounding up survives the truncation back to pixels: at height 1080, y = 100 gives 6069,
    // which maps back to 100, while 6068 would land on 99.
    input.mi.dy = (screen.y * 65536 + height - 1) / height;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

::testing::AssertionResult movePointer(POINT screen, DWORD ms) {
    pointerTo(screen);
    pump(ms);
    POINT at;
    GetCursorPos(&at);
    if (at.x == screen.x && at.y == screen.y) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the pointer is at " << at.x << ", " << at.y << ", not "
                                         << screen.x << ", " << screen.y;
}
