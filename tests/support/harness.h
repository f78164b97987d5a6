// A small Windows host for the editor and hostile tests: loads the real DLL, drives its
// effect record, finds its window, pumps messages and reads the window's pixels.
#pragma once

#include "dll.h"
#include "editor_window.h"
#include "vst2.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// One load of Thudmore.dll, released on destruction.
class Plugin {
  public:
    Plugin();
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    HMODULE module() const { return dll_.handle(); }
    size_t imageSize() const { return dll_.imageSize(); }
    bool contains(const void* address) const { return dll_.contains(address); }
    void unload();

    // effClose ends the record; the next call makes a new one, as a host would.
    intptr_t open() { return dispatch(effOpen); }
    intptr_t close();
    intptr_t dispatch(int32_t opcode);
    void setAmount(float value) { record()->setParameter(record(), 0, value); }
    float amount() { return record()->getParameter(record(), 0); }

    // Whether the power is off, from the output (tests/support/bypass.h).
    bool bypassed();

  private:
    AEffect* record();

    Module dll_;
    AEffect* effect_ = nullptr;
};

// Sends a mouse message in client coordinates, as the window table gives them.
LRESULT mouse(HWND hwnd, UINT message, int x, int y);

// Dispatches this thread's messages for about `ms` milliseconds.
void pump(DWORD ms);

// Moves the real pointer to a screen point through the input system.
void pointerTo(POINT screen);

// Moves the real pointer, pumps messages for `ms` milliseconds, and says
// whether it arrived: a drag or click from a pointer the X server put
// elsewhere tests nothing.
::testing::AssertionResult movePointer(POINT screen, DWORD ms);
