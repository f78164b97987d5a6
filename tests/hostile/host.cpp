/*
 * Drives the plug-in's editor as a host would and measures what the plug-in does to the process
 * around it. Window helpers find editors by class name and compare their procedures with a
 * module's image, while the mouse helpers feed those windows input. HostThread runs queued tasks
 * on a thread of its own, so a test can open on one thread and close on another. The fault watch,
 * heap ledger and import trap keep their state at file scope because their callbacks receive no
 * object, and they see just what happens after they are installed.
 */
#include "host.h"

#include "float_bits.h"
#include "harness.h"
#include "imports.h"

#include <gtest/gtest.h>

#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

intptr_t dispatch(AEffect* effect, int32_t opcode, void* ptr) {
    return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
}

// Counts top-level windows of the calling thread alone, so a test must ask on the thread that
// opened the editor. The total travels through the LPARAM because a lambda with captures would not
// convert to the callback type.
int editorWindows() {
    int n = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM count) -> BOOL {
            char name[64] = {};
            GetClassNameA(hwnd, name, sizeof(name));
            *reinterpret_cast<int*>(count) += std::strcmp(name, "PunchwellGUI") == 0;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

bool classRegistered(HMODULE module) {
    WNDCLASSA wc;
    return GetClassInfoA(module, "PunchwellGUI", &wc) != 0;
}

// The folder carries the process id and the name, so test processes running side by side do not
// overwrite each other's copy. A second call with the same name reuses the folder and replaces the
// file. The path is returned even after a failed copy, with the test already marked as failed.
std::string copyOfDll(const std::string& name) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder =
        std::string(temp) + "thudmore-copy-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + "\\" + name;
    if (!CopyFileA(windowsPath(kThudmoreDll).c_str(), path.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the DLL to " << path << ", error " << GetLastError();
    }
    return path;
}

// EnumWindows takes the list whole; stepping with FindWindowEx would miss
// windows while other processes' windows change places.
std::vector<HWND> editorWindowsAnywhere() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM list) -> BOOL {
            char name[64] = {};
            DWORD process = 0;
            GetWindowThreadProcessId(hwnd, &process);
            GetClassNameA(hwnd, name, sizeof(name));
            // The enumeration covers other processes too, and another one running the same plug-in
            // would match by class name.
            if (process == GetCurrentProcessId() && std::strcmp(name, "PunchwellGUI") == 0) {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Belongs to this one window and can be changed without touching its class.
const void* windowProcedure(HWND hwnd) {
    return reinterpret_cast<const void*>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
}

// Belongs to the class: new windows of it start with this procedure, whatever existing windows
// have been switched to.
const void* classProcedure(HWND hwnd) {
    return reinterpret_cast<const void*>(GetClassLongPtrA(hwnd, GCLP_WNDPROC));
}

int windowsRunning(Span image) {
    int n = 0;
    for (HWND w : editorWindowsAnywhere()) {
        n += image.holds(windowProcedure(w));
    }
    return n;
}

// Stricter than windowsRunning: a window whose own procedure was pointed away still counts while
// its class points into the image. A window that matches both ways counts once.
int windowsCallingInto(Span image) {
    int n = 0;
    for (HWND w : editorWindowsAnywhere()) {
        n += image.holds(windowProcedure(w)) || image.holds(classProcedure(w));
    }
    return n;
}

namespace {

constexpr int kWatchedImages = 4096;
// A fixed array, so entries stay put while the handler reads them on another thread. Entries below
// watchedCount are complete and are not written again.
Span watched[kWatchedImages];
std::atomic<int> watchedCount{0};
std::atomic<long> watchedFaults{0};

// Only counts: it passes the exception on in every case, so a fault still takes its normal course.
LONG CALLBACK onWatchedFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD& r = *info->ExceptionRecord;
    if (r.ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const int n = watchedCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        // Matches code that faulted inside the image as well as code elsewhere that touched an
        // address in it; for an access violation the second parameter is that address. Running
        // code from an unloaded image matches the first way.
        if (watched[i].holds(r.ExceptionAddress) ||
            (r.NumberParameters >= 2 &&
             watched[i].holds(reinterpret_cast<const void*>(r.ExceptionInformation[1])))) {
            ++watchedFaults;
            std::fprintf(stderr, "a thread faulted in a watched image at %p\n", r.ExceptionAddress);
            break;
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

// The images go in one thread at a time (a test's main thread); the handler
// reads them on any.
void watchFaults(Span image) {
    // The static registers the handler once, on the first call, ahead of the vectored handlers
    // already present.
    static const PVOID handler = AddVectoredExceptionHandler(1, onWatchedFault);
    (void)handler;
    const int n = watchedCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        // A module loaded again at the same address with the same size is already covered; a
        // second entry would just use up the table.
        if (watched[i].base == image.base && watched[i].size == image.size) {
            return;
        }
    }
    if (n < kWatchedImages) {
        // The entry is written before the count is released, and the handler loads the count with
        // acquire, so it cannot see a half-written Span.
        watched[n] = image;
        watchedCount.store(n + 1, std::memory_order_release);
    }
}

long faultsInWatched() {
    return watchedFaults.load();
}

// Asks about the page at the image's base; memory that is reserved but not committed also counts
// as mapped.
bool mapped(Span image) {
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(image.base, &info, sizeof(info)) != 0 && info.State != MEM_FREE;
}

// Window y grows downwards, so pixelsUp is subtracted: 20 moves the pointer from 250 to 230.
void drag(HWND hwnd, int pixelsUp) {
    mouse(hwnd, WM_LBUTTONDOWN, 200, 250);
    mouse(hwnd, WM_MOUSEMOVE, 200, 250 - pixelsUp);
    mouse(hwnd, WM_LBUTTONUP, 200, 250 - pixelsUp);
}

// Call it on the window's own thread: PeekMessage sees just the caller's queue, and the posted
// input would otherwise not be dispatched here. The remainder keeps the move within 39 pixels, so
// step 45 goes to y 245. UpdateWindow then paints at once instead of waiting for the queue to
// empty.
void paintAndDrag(HWND hwnd, int step) {
    PostMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 250));
    PostMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 250 - step % 40));
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
}

void deliverTo(HWND hwnd) {
    if (IsWindow(hwnd)) {
        InvalidateRect(hwnd, nullptr, TRUE);
        SendMessageA(hwnd, WM_PAINT, 0, 0);
        mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
        mouse(hwnd, WM_MOUSEMOVE, 200, 150);
        mouse(hwnd, WM_LBUTTONUP, 200, 150);
        // This press gets no release, and the move after it is posted without button flags, so it
        // stays queued until the pump below.
        mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
        PostMessageA(hwnd, WM_MOUSEMOVE, 0, 0);
    }
    pump(50);
}

HostThread::HostThread(Kind kind) {
    // Auto-reset: a signal given while the thread is busy is remembered and lets its next wait
    // through.
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE up = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, kind, up] {
        id_ = GetCurrentThreadId();
        // A message queue from the start, so that messages posted to it wait there.
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(up);
        loop(kind);
    });
    // Returns once the thread has stored its id and owns a queue. The thread does not touch this
    // event after setting it, so it can be closed here.
    WaitForSingleObject(up, INFINITE);
    CloseHandle(up);
}

// Tasks already queued still run, since the loop looks at stop_ only when the queue is empty. The
// event is closed after the join because the loop waits on it.
HostThread::~HostThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    SetEvent(wake_);
    thread_.join();
    CloseHandle(wake_);
}

void HostThread::loop(Kind kind) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            } else if (stop_) {
                return;
            }
        }
        if (task) {
            // Runs without the lock, so a task may call start. It must not call run or wait,
            // because pending_ still includes the task itself until it returns.
            task();
            std::lock_guard<std::mutex> lock(mutex_);
            --pending_;
            done_.notify_all();
            // Looks for another task before sleeping: two starts may leave a single signal, and
            // both tasks must still run.
            continue;
        }
        if (kind == pumping) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // Wakes for a task or a message, and after 5 ms in any case.
            MsgWaitForMultipleObjects(1, &wake_, FALSE, 5, QS_ALLINPUT);
        } else {
            // A silent thread sleeps through its messages; they wait until a task pumps them.
            WaitForSingleObject(wake_, INFINITE);
        }
    }
}

// The task must be callable. The loop takes an empty function for an empty queue and would not
// lower pending_, leaving wait blocked.
void HostThread::start(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        ++pending_;
    }
    SetEvent(wake_);
}

// Waits for the whole queue, including tasks started by other threads, as pending_ covers both
// queued and running ones.
void HostThread::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

void HostThread::run(std::function<void()> task) {
    start(std::move(task));
    wait();
}

namespace {

size_t pageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

constexpr uint32_t kCanary = 0x7FA5A5A5; // a NaN no arithmetic produces

float canary() {
    return floatOf(kCanary);
}

} // namespace

// Reserved but not committed, so a read or a write faults. One page serves all callers and is not
// freed.
void* noAccessPage() {
    static void* page = VirtualAlloc(nullptr, pageSize(), MEM_RESERVE, PAGE_NOACCESS);
    return page;
}

// Rounds the data up to whole pages and leaves one uncommitted page on either side. With 4096-byte
// pages, 512 frames need 2048 bytes, which become one data page in a region of 12288 bytes, with a
// capacity of 1024 floats.
Fenced::Fenced(size_t frames) {
    const size_t page = pageSize();
    const size_t dataBytes = (frames * sizeof(float) + page - 1) / page * page;
    regionBytes_ = dataBytes + 2 * page;
    region_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, regionBytes_, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(region_ + page, dataBytes, MEM_COMMIT, PAGE_READWRITE);
    data_ = reinterpret_cast<float*>(region_ + page);
    capacity_ = dataBytes / sizeof(float);
}

Fenced::~Fenced() {
    VirtualFree(region_, 0, MEM_RELEASE);
}

// Puts the span against one of the guard pages, where a step too far faults at once; canaries
// catch overruns on the other side. With a capacity of 1024, 512 frames against the end start at
// index 512. The count must not exceed the capacity, and a negative one is treated as zero.
float* Fenced::place(int frames, bool againstEnd) {
    frames_ = frames < 0 ? 0 : frames;
    span_ = againstEnd ? data_ + capacity_ - frames_ : data_;
    float* const end = data_ + capacity_;
    for (float* p = span_ - kCanaryFrames; p < span_; ++p) {
        if (p >= data_) {
            *p = canary();
        }
    }
    for (float* p = span_ + frames_; p < span_ + frames_ + kCanaryFrames && p < end; ++p) {
        *p = canary();
    }
    return span_;
}

bool Fenced::intact() const {
    const float* const end = data_ + capacity_;
    for (const float* p = span_ - kCanaryFrames; p < span_; ++p) {
        // Compares bits because a NaN is unequal even to itself.
        if (p >= data_ && bitsOf(*p) != kCanary) {
            return false;
        }
    }
    for (const float* p = span_ + frames_; p < span_ + frames_ + kCanaryFrames && p < end; ++p) {
        if (bitsOf(*p) != kCanary) {
            return false;
        }
    }
    return true;
}

void Channels::place(int frames, bool againstEnd) {
    inputs[0] = in0.place(frames, againstEnd);
    inputs[1] = in1.place(frames, againstEnd);
    outputs[0] = out0.place(frames, againstEnd);
    outputs[1] = out1.place(frames, againstEnd);
}

bool Channels::intact() const {
    return in0.intact() && in1.intact() && out0.intact() && out1.intact();
}

Memory memoryNow() {
    Memory m;
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    // The count returned can exceed the array, so the index is bounded by both.
    for (DWORD h = 0; h < count && h < 256; ++h) {
        if (!HeapLock(heaps[h])) {
            continue;
        }
        // A zeroed entry tells HeapWalk to start at the first block. The lock keeps other threads
        // from changing the heap during the walk.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[h], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                m.heapBytes += int64_t(entry.cbData);
            }
        }
        HeapUnlock(heaps[h]);
    }
    // The commit charge: Windows reports it as both PagefileUsage and
    // PrivateUsage; Wine leaves the latter 0.
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    m.privateBytes = int64_t(counters.PagefileUsage);
    return m;
}

// Heap ledger. The DLL may allocate on any thread.

namespace {

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);

std::mutex heapMutex;
std::map<const void*, size_t> heapBlocks;
Allocations heapCounts;
// Negative means no limit; otherwise the number of allocations still let through before one is
// refused.
std::atomic<int64_t> heapBudget{-1};
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;

// Spends one unit of the budget and refuses exactly one allocation. From 2, two calls pass (2 to
// 1, 1 to 0), the third is refused as it moves 0 to -1, and later ones pass again. A failed
// exchange reloads left, so threads cannot spend the same unit.
bool refuse() {
    int64_t left = heapBudget.load();
    while (left >= 0 && !heapBudget.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}

void noteAllocated(void* p, size_t bytes) {
    if (p == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(heapMutex);
    heapBlocks[p] = bytes;
    ++heapCounts.allocations;
    ++heapCounts.liveBlocks;
    heapCounts.liveBytes += int64_t(bytes);
}

void noteFreed(const void* p) {
    if (p == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(heapMutex);
    ++heapCounts.frees;
    auto it = heapBlocks.find(p);
    if (it == heapBlocks.end()) {
        // A block the ledger did not see allocated, for example one made before the hooks went in.
        // Its size is unknown, so the live figures stay as they are.
        ++heapCounts.unknownFrees;
        return;
    }
    --heapCounts.liveBlocks;
    heapCounts.liveBytes -= int64_t(it->second);
    heapBlocks.erase(it);
}

void* __cdecl countedMalloc(size_t bytes) {
    void* p = refuse() ? nullptr : realMalloc(bytes);
    noteAllocated(p, bytes);
    return p;
}

void* __cdecl countedCalloc(size_t n, size_t size) {
    void* p = refuse() ? nullptr : realCalloc(n, size);
    noteAllocated(p, n * size);
    return p;
}

void* __cdecl countedRealloc(void* old, size_t bytes) {
    if (refuse()) {
        return nullptr;
    }
    void* p = realRealloc(old, bytes);
    // Null for a nonzero size is a failure that leaves the old block alive, so the ledger keeps
    // it. Success counts as one free and one allocation: growing 100 bytes to 250 adds 150 live
    // bytes and no live block.
    if (p != nullptr || bytes == 0) {
        noteFreed(old);
        noteAllocated(p, bytes);
    }
    return p;
}

void __cdecl countedFree(void* p) {
    // Noted before the real free: afterwards another thread could receive the same address and
    // record it, and this call would erase that new entry.
    noteFreed(p);
    realFree(p);
}

} // namespace

void watchAllocations(HMODULE module) {
    hookAs(module, "msvcrt.dll", "malloc", countedMalloc, realMalloc);
    hookAs(module, "msvcrt.dll", "calloc", countedCalloc, realCalloc);
    hookAs(module, "msvcrt.dll", "realloc", countedRealloc, realRealloc);
    hookAs(module, "msvcrt.dll", "free", countedFree, realFree);
}

Allocations allocations() {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapCounts;
}

void failAllocationAfter(int64_t n) {
    heapBudget = n;
}

// Import trap: each slot points into a reserved no-access range, so a call
// faults there; the handler counts it and resumes at the real function with
// the caller's arguments and return address untouched.

namespace {

// Address space given to each import, so the faulting address alone identifies the slot.
constexpr size_t kStride = 16;
// The three vectors share one index per import. There is a single set of them, so two ImportTrap
// objects must not exist at once.
std::vector<Import> trapped;
std::vector<ULONGLONG> trapTargets;
std::vector<LONG> trapCounts;
unsigned char* trapBase = nullptr;
PVOID trapHandler = nullptr;

LONG CALLBACK onTrap(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto rip = static_cast<uintptr_t>(info->ContextRecord->Rip);
    const auto base = reinterpret_cast<uintptr_t>(trapBase);
    if (rip < base || rip >= base + trapped.size() * kStride) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // An offset of 48 from the base is import 3.
    const size_t index = (rip - base) / kStride;
    // Several threads may trap on the same import together.
    InterlockedIncrement(&trapCounts[index]);
    info->ContextRecord->Rip = trapTargets[index];
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

ImportTrap::ImportTrap(HMODULE module) {
    trapped = importsOf(module);
    trapTargets.assign(trapped.size(), 0);
    trapCounts.assign(trapped.size(), 0);
    trapBase = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, trapped.size() * kStride, MEM_RESERVE, PAGE_NOACCESS));
    trapHandler = AddVectoredExceptionHandler(1, onTrap);
    for (size_t i = 0; i < trapped.size(); ++i) {
        // The real target is saved before the slot changes, and the handler is already installed,
        // because another thread may call through the slot immediately.
        trapTargets[i] = *trapped[i].slot;
        setImport(trapped[i].slot, trapBase + i * kStride);
    }
}

// Undoes the setup in reverse: slots go back first, while the handler can still resolve a call,
// and the reserved range is released last.
ImportTrap::~ImportTrap() {
    for (size_t i = 0; i < trapped.size(); ++i) {
        setImport(trapped[i].slot, reinterpret_cast<const void*>(trapTargets[i]));
    }
    RemoveVectoredExceptionHandler(trapHandler);
    VirtualFree(trapBase, 0, MEM_RELEASE);
    trapBase = nullptr;
}

// Lists an import once however often it was called, in the order importsOf gave.
std::vector<std::string> ImportTrap::calls() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < trapped.size(); ++i) {
        if (trapCounts[i] != 0) {
            names.push_back(trapped[i].dll + "!" + trapped[i].name);
        }
    }
    return names;
}
