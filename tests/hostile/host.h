// Pieces of a hostile test host for the real DLL: host buffers fenced by
// no-access pages, the process's memory figures, and a ledger of the heap
// blocks the DLL holds, kept through its import table. The load of the DLL
// and the drawing-object ledger are tests/support's.
#pragma once

#include "dll.h"
#include "drawing.h"
#include "vst2.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

intptr_t dispatch(AEffect* effect, int32_t opcode, void* ptr = nullptr);

// Editor windows on this thread, and whether the editor's class is registered.
int editorWindows();
bool classRegistered();

// A page nothing may read or write: pointers to it must never be followed.
void* noAccessPage();

// Channel memory between two no-access pages. place() hands out a span of n
// frames either ending against the upper page (a write past the end faults)
// or starting right after the lower one (a write before the start faults),
// and fills the frames around it with a canary that intact() checks.
class Fenced {
  public:
    explicit Fenced(size_t frames);
    ~Fenced();
    Fenced(const Fenced&) = delete;
    Fenced& operator=(const Fenced&) = delete;

    float* place(int frames, bool againstEnd);
    bool intact() const;
    size_t capacity() const { return capacity_; }

  private:
    static constexpr int kCanaryFrames = 32;
    unsigned char* region_ = nullptr;
    size_t regionBytes_ = 0;
    float* data_ = nullptr;
    size_t capacity_ = 0;
    float* span_ = nullptr;
    int frames_ = 0;
};

// Two fenced inputs and two fenced outputs, placed together.
struct Channels {
    explicit Channels(size_t frames) : in0(frames), in1(frames), out0(frames), out1(frames) {}
    void place(int frames, bool againstEnd);
    bool intact() const;

    Fenced in0, in1, out0, out1;
    float* inputs[2] = {};
    float* outputs[2] = {};
};

// Bytes in use on every heap of the process (busy blocks, by HeapWalk), and
// the process's private bytes as GetProcessMemoryInfo reports them.
struct Memory {
    int64_t heapBytes = 0;
    int64_t privateBytes = 0;
};
Memory memoryNow();

// The DLL's heap blocks, counted through its msvcrt allocation imports.
// Blocks it got before watching began are unknown, and so are their frees.
struct Allocations {
    int64_t liveBlocks = 0;
    int64_t liveBytes = 0;
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t unknownFrees = 0;
};
void watchAllocations(HMODULE module);
Allocations allocations();
// After n more allocation calls of the DLL succeed, the next one answers null;
// a negative n fails none.
void failAllocationAfter(int64_t n);

// While alive, a call through any of the module's imports is recorded, and
// then let through to its function.
class ImportTrap {
  public:
    explicit ImportTrap(HMODULE module);
    ~ImportTrap();
    ImportTrap(const ImportTrap&) = delete;
    ImportTrap& operator=(const ImportTrap&) = delete;

    std::vector<std::string> calls() const;
};
