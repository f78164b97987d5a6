// A small Windows host for the editor tests: loads the real DLL, drives its
// effect record, finds its window, pumps messages and reads the window's pixels.
#pragma once

#include "vst2.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The built DLL, and a Unix path as Wine's Windows side names it.
extern const char* const kThudmoreDll;
std::string windowsPath(std::string path);

// One load of Thudmore.dll, released on destruction.
class Plugin {
  public:
    Plugin();
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    HMODULE module() const { return module_; }
    size_t imageSize() const;
    bool contains(const void* address) const;
    void unload();

    // effClose ends the record; the next call makes a new one, as a host would.
    intptr_t open() { return dispatch(effOpen); }
    intptr_t close();
    intptr_t dispatch(int32_t opcode);
    void setAmount(float value) { record()->setParameter(record(), 0, value); }
    float amount() { return record()->getParameter(record(), 0); }

    // Power off makes processing a plain mono sum. Inputs whose mono sum is
    // 0.5 never give 0.5 with the effect on: the taps only add non-negative
    // copies, and tanh(1.4 * 0.5) is above 0.5.
    bool bypassed();

  private:
    AEffect* record();

    HMODULE module_ = nullptr;
    AEffect* (*entry_)(HostCallback) = nullptr;
    AEffect* effect_ = nullptr;
};

// The editor window of this process, or null.
HWND editorWindow();

// Sends a mouse message in client coordinates, as the window table gives them.
LRESULT mouse(HWND hwnd, UINT message, int x, int y);

// Dispatches this thread's messages for about `ms` milliseconds.
void pump(DWORD ms);

// Moves the real pointer to a screen point through the input system.
void pointerTo(POINT screen);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r << 16 | g << 8 | b;
}

// Repaints what is invalid, then copies the client area from the window's own DC.
Image capture(HWND hwnd);

// Invalidates the whole window and captures it after the repaint.
Image repaint(HWND hwnd);
