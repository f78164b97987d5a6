// Pieces of a hostile test host for the real DLL: host buffers fenced by
// no-access pages, the process's memory figures, and a ledger of the heap
// blocks the DLL holds, kept through its import table. The load of the DLL
// and the drawing-object ledger are tests/support's.
#pragma once

#include "dll.h"
#include "drawing.h"
#include "vst2.h"

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

intptr_t dispatch(AEffect* effect, int32_t opcode, void* ptr = nullptr);

// A copy of the built DLL under another name in a folder of its own, as a
// user with the plug-in in two scanned folders has; its Windows path.
std::string copyOfDll(const std::string& name);

// Editor windows on this thread, and whether the editor's class is registered
// under the module.
int editorWindows();
bool classRegistered(HMODULE module);

// Windows of the editor's class on any thread of this process, inert ones
// among them, and the procedures Windows would call for each.
std::vector<HWND> editorWindowsAnywhere();
const void* windowProcedure(HWND hwnd);
const void* classProcedure(HWND hwnd);
// Of those, the ones whose window procedure lies in the image (the live
// windows of that copy), and the ones where either procedure does.
int windowsRunning(Span image);
int windowsCallingInto(Span image);

// Faults of any thread that runs or reads a watched image (one freed, say),
// counted as they are raised, before any handler can swallow them: Wine's
// dispatcher of window procedure calls ignores a fault inside one.
void watchFaults(Span image);
long faultsInWatched();

// Whether anything is still mapped at the image's base: a freed image is not.
bool mapped(Span image);

// A press outside the power button, a move pixelsUp up and the release.
void drag(HWND hwnd, int pixelsUp);

// One drag step and its repaint through the thread's queue, as a host's loop
// dispatches them, and a repaint sent at once: a host's UI thread while the
// user turns the knob. For a window of this thread.
void paintAndDrag(HWND hwnd, int step);

// Paints, clicks and drags a window of this thread if it is still there, as a
// host's loop may after an unload, then pumps the thread's messages.
void deliverTo(HWND hwnd);

// Milliseconds the call takes.
template <typename F> double millisecondsOf(F&& call) {
    LARGE_INTEGER start, end, rate;
    QueryPerformanceFrequency(&rate);
    QueryPerformanceCounter(&start);
    call();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) * 1000.0 / double(rate.QuadPart);
}

// A host thread that runs the tasks it is handed one at a time and, between
// them, either pumps its messages or never looks at them (as a worker that
// only waits does). Windows it made go with it when it ends.
class HostThread {
  public:
    enum Kind { pumping, silent };
    explicit HostThread(Kind kind);
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Runs the task on the thread and waits for it.
    void run(std::function<void()> task);
    // Hands the task over without waiting; wait() waits for all handed over.
    void start(std::function<void()> task);
    void wait();
    DWORD id() const { return id_; }

  private:
    void loop(Kind kind);

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    size_t pending_ = 0;
    bool stop_ = false;
    HANDLE wake_ = nullptr;
    DWORD id_ = 0;
    std::thread thread_;
};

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
