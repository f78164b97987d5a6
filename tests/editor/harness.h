// A small Windows host for the editor tests: loads the real DLL, drives its
// effect record, finds its window, pumps messages and reads the window's pixels.
#pragma once

#include "editor_window.h"
#include "vst2.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The built DLL.
extern const char* const kThudmoreDll;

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

// Sends a mouse message in client coordinates, as the window table gives them.
LRESULT mouse(HWND hwnd, UINT message, int x, int y);

// Dispatches this thread's messages for about `ms` milliseconds.
void pump(DWORD ms);

// Moves the real pointer to a screen point through the input system.
void pointerTo(POINT screen);
