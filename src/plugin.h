// Module state and the host entry points. One set of state per loaded module,
// shared by every effect record the host creates; none of it is exported.
#pragma once

#include "processor.h"
#include "vst2.h"

#include <atomic>
#include <cstdint>

// Written by the editor and the host, read by the audio thread: relaxed atomics
// of the plain types' widths, so the values cross threads without a lock.
extern std::atomic<float> params[1];
extern std::atomic<bool> effectEnabled;
static_assert(sizeof(params[0]) == 4 && std::atomic<float>::is_always_lock_free);
static_assert(sizeof(effectEnabled) == 1 && std::atomic<bool>::is_always_lock_free);

// The delay ring belongs to the audio thread, but two instances may process at
// once on two threads; relaxed atomics keep that interleaving free of data races.
extern std::atomic<float> delayBuffer[kRingLength];
extern std::atomic<int32_t> writePos;

// Editor drag state. effClose ends a drag from whatever thread the host closes
// on; lastMouseY, read only during a drag and set at its press, is left as it is.
extern std::atomic<bool> dragging;
extern int32_t lastMouseY;

#ifdef _WIN32
// The editor's window; opens and closes may come on several threads at once.
struct HWND__;
extern std::atomic<HWND__*> g_hwnd;
#endif

intptr_t dispatcher(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                    float opt);
void setParameter(AEffect* effect, int32_t index, float value);
float getParameter(AEffect* effect, int32_t index);

#if defined(_WIN32)
#define THUDMORE_EXPORT
#else
#define THUDMORE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" THUDMORE_EXPORT AEffect* VSTPluginMain(HostCallback audioMaster);
