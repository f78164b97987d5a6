// A random-sequence host for the real DLL under Wine. Each seed is one session:
// two copies of the DLL (the built one and a renamed copy) loaded, freed and
// loaded again, at relocated bases too; records made, opened and closed on the
// main thread, on a worker that pumps its messages and on one that never does;
// the amount set and read from any of them; blocks processed on an audio
// thread; and mouse, paint and close messages with any coordinates sent to
// every editor window there is, live or left inert. After every step: no
// crash, no call that takes over 100 ms, at most one live window per loaded
// copy (the model says which), nothing Windows can call that points into a
// freed image, and every block bit for bit as the model gives it.
//
// Some steps run on several threads at once: a window's thread painting and
// dragging while another closes or frees the copy, opens and closes at once,
// with blocks processed on the audio thread throughout.
//
// usage: windows_fuzzer [--seed S] [--first-seed S --seconds N] [--regressions FILE]
// A failure prints its seed; --seed S runs that session alone
// (--sequential-seed S one without the steps at once).
#include "float_bits.h"
#include "harness.h"
#include "host.h"
#include "reference_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr double kStallMs = 100.0;
// Making and showing a window costs Wine's X11 driver 20 to 55 ms of its own
// work on an idle machine (the DLL waits on nobody there): a stall is longer.
constexpr double kOpenMs = 500.0;
constexpr int kStepsPerSession = 250;
constexpr int kMaxRecords = 4;
constexpr int kMaxBlock = 2048;

// What the crash filter and the watchdog print.
std::atomic<uint64_t> currentSeed{0};
std::atomic<bool> currentTogether{true};
std::atomic<int> currentStep{-1};
std::atomic<ULONGLONG> stepStarted{0};
std::vector<std::string> recentSteps; // the last few, for the failure report

// What the sessions reached, printed at the end: a fuzzer that never gets
// somewhere tests nothing there.
struct Reached {
    int64_t loads = 0, relocatedLoads = 0, unclosedUnloads = 0, opens = 0, windows = 0;
    int64_t foreignCloses = 0, blocks = 0, frames = 0, dragSteps = 0, inertMessages = 0;
    int64_t togetherSteps = 0, unloadsWhilePainting = 0, hookCalls = 0;
    std::atomic<int64_t> togetherBlocks{0};
    double slowestMs = 0; // of the calls bound by kStallMs
    std::string slowest;
    double slowestOpenMs = 0;
} reached;

// A host's hook on a painting thread: on the messages the window's own work
// sends it (BeginPaint's erase and frame, the hit test of Wine's
// TrackMouseEvent), it waits on a lock that a closing thread may hold.
SRWLOCK closersLock = SRWLOCK_INIT;
std::atomic<HWND> hookedWindow{nullptr};
std::atomic<int64_t> hookCalls{0};

LRESULT CALLBACK waitOnTheCloser(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->hwnd == hookedWindow &&
        (call->message == WM_ERASEBKGND || call->message == WM_NCPAINT ||
         call->message == WM_NCHITTEST)) {
        ++hookCalls;
        AcquireSRWLockShared(&closersLock);
        ReleaseSRWLockShared(&closersLock);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void printRecent() {
    std::fprintf(stderr, "last steps:\n");
    for (const std::string& s : recentSteps) {
        std::fprintf(stderr, "  %s\n", s.c_str());
    }
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "FAILED seed %llu step %d: %s\n", (unsigned long long)currentSeed.load(),
                 currentStep.load(), what.c_str());
    printRecent();
    std::fprintf(stderr, "rerun: windows_fuzzer --%sseed %llu\n",
                 currentTogether ? "" : "sequential-", (unsigned long long)currentSeed.load());
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
    std::abort();
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
    std::ostringstream what;
    what << "crash, exception 0x" << std::hex << info->ExceptionRecord->ExceptionCode << " at "
         << info->ExceptionRecord->ExceptionAddress;
    fail(what.str());
}

enum Where { onMain, onPumping, onSilent, onAudio };
const char* const kWhere[] = {"main", "pumping worker", "silent worker", "audio thread"};

// The drag as far as the model can know it: a posted leave (the window asks
// for one when a drag starts) may end it whenever the window's thread pumps.
struct Drag {
    bool maybeOff = true;
    bool maybeOn = false;
    int32_t lastY = 0; // while it may be on
};

// One loaded copy of the DLL and what the model says of its state.
struct Copy {
    std::string path;
    std::unique_ptr<Module> dll;
    Span span;
    std::vector<AEffect*> records; // handed out and not closed
    reference::Model audio;
    float amount = 0.5f;
    bool amountKnown =
        true; // false after drags the model could not follow, until a record reads it
    Drag drag;
    const unsigned char* lastBase = nullptr; // of the load before
    HWND window = nullptr;                   // the live window, if any
    Where windowThread = onMain;
    bool loaded() const { return dll != nullptr; }
};

class Session {
  public:
    Session(uint64_t seed, const std::string& copyPath, bool together)
        : rng_(seed), togetherRng_(together ? seed ^ 0x9E3779B97F4A7C15ull : 0),
          together_(together) {
        copies_[0].path = windowsPath(kThudmoreDll);
        copies_[1].path = copyPath;
        mainId_ = GetCurrentThreadId();
        threads_[onPumping] = std::make_unique<HostThread>(HostThread::pumping);
        threads_[onSilent] = std::make_unique<HostThread>(HostThread::silent);
        threads_[onAudio] = std::make_unique<HostThread>(HostThread::silent);
    }

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            currentStep = step;
            stepStarted = GetTickCount64();
            // The steps at once are drawn apart from the others, so that a
            // session without them is the one-step-at-a-time session of its seed.
            if (together_ && togetherRng_() % 100 < 6) {
                together();
            } else {
                oneStep();
            }
            afterStep();
            ++steps_;
        }
        finish();
    }

    int64_t steps() const { return steps_; }

  private:
    unsigned pick(unsigned n) { return unsigned(rng_() % n); }
    bool chance(unsigned percent) { return pick(100) < percent; }

    void note(const std::string& s) {
        recentSteps.push_back(s);
        if (recentSteps.size() > 24) {
            recentSteps.erase(recentSteps.begin());
        }
    }

    // Runs the call on the thread and fails if it takes over the bound there.
    template <typename F>
    void timed(Where where, const char* what, F&& call, double bound = kStallMs) {
        double ms = 0;
        auto body = [&] { ms = millisecondsOf(call); };
        if (where == onMain) {
            body();
        } else {
            threads_[where]->run(body);
        }
        if (bound != kStallMs) {
            reached.slowestOpenMs = std::max(reached.slowestOpenMs, ms);
        } else if (ms > reached.slowestMs) {
            reached.slowestMs = ms;
            reached.slowest = std::string(what) + " on the " + kWhere[where];
        }
        if (ms > bound) {
            fail(std::string(what) + " on the " + kWhere[where] + " took " + std::to_string(ms) +
                 " ms");
        }
    }

    // The window's thread; false if the window is gone (an inert window on the
    // pumping worker goes whenever that thread takes its close).
    bool threadOf(HWND hwnd, Where& where) {
        const DWORD id = GetWindowThreadProcessId(hwnd, nullptr);
        if (id == 0 && !IsWindow(hwnd)) {
            return false;
        }
        where = onMain;
        for (Where w : {onPumping, onSilent, onAudio}) {
            if (threads_[w]->id() == id) {
                where = w;
            }
        }
        if (where == onMain && id != mainId_) {
            fail("an editor window on a thread the host never used");
        }
        return true;
    }

    Where anyCaller() { return Where(pick(3)); }

    // Whether the window runs a loaded copy's code.
    bool image(HWND hwnd) {
        return std::any_of(std::begin(copies_), std::end(copies_), [&](const Copy& c) {
            return c.loaded() && c.span.holds(windowProcedure(hwnd));
        });
    }

    DWORD threadId(Where where) { return where == onMain ? mainId_ : threads_[where]->id(); }

    static HWND liveWindowOf(const Span& image) {
        for (HWND w : editorWindowsAnywhere()) {
            if (image.holds(windowProcedure(w))) {
                return w;
            }
        }
        return nullptr;
    }

    Copy* anyLoaded() {
        Copy* found[2];
        int n = 0;
        for (Copy& c : copies_) {
            if (c.loaded()) {
                found[n++] = &c;
            }
        }
        return n == 0 ? nullptr : found[pick(unsigned(n))];
    }

    Copy* anyWithRecord() {
        Copy* c = anyLoaded();
        return c != nullptr && !c->records.empty() ? c : nullptr;
    }

    AEffect* anyRecord(Copy& c) { return c.records[pick(unsigned(c.records.size()))]; }

    float anyAmount() {
        switch (pick(12)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return -std::numeric_limits<float>::quiet_NaN();
        case 2:
            return std::numeric_limits<float>::infinity();
        case 3:
            return -std::numeric_limits<float>::infinity();
        case 4:
            return chance(50) ? 1e30f : -1e30f;
        case 5:
            return std::uniform_real_distribution<float>(-2.0f, 3.0f)(rng_);
        case 6:
            return float(pick(2));
        default:
            return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_);
        }
    }

    LPARAM anyPoint() {
        auto pair = [](unsigned x, unsigned y) {
            return LPARAM(uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF));
        };
        switch (pick(6)) {
        case 0:
            return pair(140 + pick(121), 315 + pick(56)); // around the button
        case 1:
            return pair(pick(65536), pick(65536));
        case 2:
            return LPARAM(rng_());
        case 3:
            return chance(50) ? 0 : LPARAM(-1);
        default:
            return pair(pick(420), pick(430));
        }
    }

    void oneStep() {
        const unsigned roll = pick(100);
        if (roll < 5) {
            load();
        } else if (roll < 9) {
            unload();
        } else if (roll < 15) {
            create();
        } else if (roll < 24) {
            open();
        } else if (roll < 29) {
            close();
        } else if (roll < 35) {
            setAmount();
        } else if (roll < 38) {
            getAmount();
        } else if (roll < 50) {
            process();
        } else if (roll < 80) {
            mouseMessage();
        } else if (roll < 88) {
            otherMessage();
        } else if (roll < 94) {
            pumpMain();
        } else if (roll < 98) {
            paint();
        } else {
            names();
        }
    }

    void load() {
        Copy& c = copies_[pick(2)];
        if (c.loaded()) {
            return;
        }
        // Now and then the freed image's addresses are held, so that this
        // load is relocated.
        for (const Span& old : freed_) {
            if (old.base != nullptr && chance(50)) {
                void* held = VirtualAlloc(const_cast<unsigned char*>(old.base), old.size,
                                          MEM_RESERVE, PAGE_NOACCESS);
                if (held != nullptr) {
                    reservations_.push_back(held);
                }
            }
        }
        c.dll = std::make_unique<Module>(c.path);
        if (c.dll->handle() == nullptr) {
            fail("cannot load " + c.path);
        }
        c.span = c.dll->span();
        for (void* held : reservations_) {
            if (held == c.span.base) {
                fail("loaded at a held base");
            }
        }
        ++reached.loads;
        reached.relocatedLoads += c.lastBase != nullptr && c.lastBase != c.span.base;
        c.lastBase = c.span.base;
        // A freed image whose addresses this load took is this copy's now.
        freed_.erase(std::remove_if(freed_.begin(), freed_.end(),
                                    [&](const Span& s) {
                                        return s.base < c.span.base + c.span.size &&
                                               c.span.base < s.base + s.size;
                                    }),
                     freed_.end());
        c.records.clear();
        c.audio = reference::Model();
        c.amount = 0.5f;
        c.amountKnown = true;
        watchFaults(c.span);
        c.drag = Drag();
        c.window = nullptr;
        note("load " + c.path + " at " + std::to_string(uintptr_t(c.span.base)));
    }

    void unload() {
        Copy* c = anyLoaded();
        if (c == nullptr) {
            return;
        }
        const bool closeFirst = chance(40);
        if (closeFirst) {
            while (!c->records.empty()) {
                closeRecord(*c, c->records.back(), anyCaller());
            }
        }
        // The host's other threads are busy in its own code meanwhile: none
        // may be inside the DLL's window procedure while the image goes.
        const Where caller = anyCaller();
        std::vector<HostThread*> held;
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (Where w : {onPumping, onSilent}) {
            if (w != caller) {
                threads_[w]->start([go] { WaitForSingleObject(go, INFINITE); });
                held.push_back(threads_[w].get());
            }
        }
        Module* dll = c->dll.get();
        timed(caller, "FreeLibrary", [dll] { dll->unload(); });
        SetEvent(go);
        for (HostThread* t : held) {
            t->wait();
        }
        CloseHandle(go);
        freed_.push_back(c->span);
        reached.unclosedUnloads += !closeFirst && c->window != nullptr;
        note(std::string("free ") + c->path + (closeFirst ? " after closing" : " unclosed") +
             " on the " + kWhere[caller]);
        c->dll.reset();
        c->records.clear();
        c->window = nullptr;
    }

    void create() {
        Copy* c = anyLoaded();
        if (c == nullptr || c->records.size() >= kMaxRecords) {
            return;
        }
        const Where caller = anyCaller();
        AEffect* effect = nullptr;
        Module* dll = c->dll.get();
        timed(caller, "VSTPluginMain", [&] { effect = dll->newRecord(); });
        if (effect == nullptr || effect->magic != kEffectMagic) {
            fail("VSTPluginMain gave no record");
        }
        if (std::find(c->records.begin(), c->records.end(), effect) != c->records.end()) {
            fail("a live record handed out twice");
        }
        c->records.push_back(effect);
        if (!c->amountKnown) {
            c->amountKnown = true;
            amountAfterDrags(*c);
        }
        note(std::string("VSTPluginMain on the ") + kWhere[caller]);
    }

    void open() {
        Copy* c = anyWithRecord();
        if (c == nullptr) {
            return;
        }
        const Where caller = anyCaller();
        AEffect* effect = anyRecord(*c);
        intptr_t result = 0;
        HWND made = nullptr;
        const Span image = c->span;
        timed(
            caller, "effOpen",
            [&] {
                result = dispatch(effect, effOpen);
                made = liveWindowOf(image);
            },
            c->window == nullptr ? kOpenMs : kStallMs);
        if (result != 1) {
            fail("effOpen answered " + std::to_string(result));
        }
        ++reached.opens;
        if (c->window == nullptr) {
            ++reached.windows;
            c->window = made;
            c->windowThread = caller;
            if (made == nullptr || GetWindowThreadProcessId(made, nullptr) != threadId(caller)) {
                fail("effOpen made no window of this copy on its thread");
            }
        }
        note(std::string("effOpen on the ") + kWhere[caller]);
    }

    void closeRecord(Copy& c, AEffect* effect, Where caller) {
        intptr_t result = 0;
        timed(caller, "effClose", [&] { result = dispatch(effect, effClose); });
        if (result != 1) {
            fail("effClose answered " + std::to_string(result));
        }
        reached.foreignCloses += c.window != nullptr && c.windowThread != caller;
        closedIn(c, effect);
        note(std::string("effClose on the ") + kWhere[caller]);
    }

    // What a close of an open record does: the window goes, and the drag,
    // and the power is on.
    static void closedIn(Copy& c, AEffect* effect) {
        c.records.erase(std::find(c.records.begin(), c.records.end(), effect));
        c.window = nullptr;
        c.drag = Drag();
        c.audio.enabled = true;
    }

    // Only records that are open: what a close of any other does is not
    // this host's question (its own suites ask it).
    void close() {
        Copy* c = anyWithRecord();
        if (c != nullptr) {
            closeRecord(*c, anyRecord(*c), anyCaller());
        }
    }

    void setAmount() {
        Copy* c = anyWithRecord();
        if (c == nullptr) {
            return;
        }
        const Where caller = Where(pick(4));
        const int32_t index = chance(90) ? 0 : (chance(50) ? 1 : -1);
        const float value = anyAmount();
        AEffect* effect = anyRecord(*c);
        timed(caller, "setParameter", [&] { effect->setParameter(effect, index, value); });
        if (index == 0) {
            c->amount = value;
            c->amountKnown = true;
        }
        note("setParameter " + std::to_string(index) + " " + std::to_string(value));
    }

    float readAmount(Copy& c, Where caller) {
        float got = 0;
        AEffect* effect = anyRecord(c);
        timed(caller, "getParameter", [&] { got = effect->getParameter(effect, 0); });
        return got;
    }

    void getAmount() {
        Copy* c = anyWithRecord();
        if (c == nullptr) {
            return;
        }
        const float got = readAmount(*c, Where(pick(4)));
        if (bitsOf(got) != bitsOf(c->amount)) {
            fail("getParameter gave " + std::to_string(got) + " where the model has " +
                 std::to_string(c->amount));
        }
        note("getParameter");
    }

    void process() {
        Copy* c = anyWithRecord();
        if (c == nullptr) {
            return;
        }
        const int frames = chance(5) ? 0 : int(pick(kMaxBlock)) + 1;
        const size_t n = size_t(frames);
        std::vector<float> in0(n), in1(n), out0(n, 7.0f), out1(n, 7.0f);
        std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  1e-40f,
                                  -0.0f,
                                  3e38f};
        for (size_t i = 0; i < n; ++i) {
            in0[i] = sample(rng_);
            in1[i] = chance(1) ? specials[pick(6)] : sample(rng_);
        }
        std::vector<float> want0(n), want1(n);
        c->audio.process(in0.data(), in1.data(), want0.data(), want1.data(), frames, c->amount);
        AEffect* effect = anyRecord(*c);
        timed(onAudio, "processReplacing", [&] {
            float* inputs[2] = {in0.data(), in1.data()};
            float* outputs[2] = {out0.data(), out1.data()};
            effect->processReplacing(effect, inputs, outputs, frames);
        });
        for (size_t i = 0; i < n; ++i) {
            if (bitsOf(out0[i]) != bitsOf(want0[i]) || bitsOf(out1[i]) != bitsOf(want1[i])) {
                fail("frame " + std::to_string(i) + " of " + std::to_string(frames) + ": " +
                     std::to_string(out0[i]) + ", " + std::to_string(out1[i]) +
                     " where the model gives " + std::to_string(want0[i]) + ", " +
                     std::to_string(want1[i]));
            }
        }
        ++reached.blocks;
        reached.frames += frames;
        note("processReplacing " + std::to_string(frames) + " at " + std::to_string(c->amount) +
             (c->audio.enabled ? "" : ", bypassed"));
    }

    // The drag step as the editor takes it, from a model amount.
    static float stepped(float amount, int32_t lastY, int32_t y) {
        const float start = std::isfinite(amount) ? amount : (amount > 0.0f ? 1.0f : 0.0f);
        float a = 0.005f * float(lastY - y) + start;
        if (a < 0.0f) {
            a = 0.0f;
        }
        if (a > 1.0f) {
            a = 1.0f;
        }
        return a;
    }

    void mouseMessage() {
        Copy* c = anyLoaded();
        if (c == nullptr || c->window == nullptr) {
            return;
        }
        const UINT messages[] = {WM_LBUTTONDOWN, WM_LBUTTONDOWN, WM_MOUSEMOVE,
                                 WM_MOUSEMOVE,   WM_MOUSEMOVE,   WM_MOUSEMOVE,
                                 WM_MOUSEMOVE,   WM_LBUTTONUP,   WM_MOUSELEAVE};
        const UINT message = messages[pick(9)];
        // Mostly a drag's next step, a few pixels from the last.
        const LPARAM lParam =
            message == WM_MOUSEMOVE && c->drag.maybeOn && chance(70)
                ? LPARAM(uint32_t((c->drag.lastY + int32_t(pick(61)) - 30) & 0xFFFF) << 16 | 200)
                : anyPoint();
        const int32_t x = int32_t(lParam & 0xFFFF);
        const int32_t y = int32_t((lParam >> 16) & 0xFFFF);
        HWND hwnd = c->window;
        LRESULT result = -1;
        timed(c->windowThread, "a mouse message",
              [&] { result = SendMessageA(hwnd, message, 0, lParam); });
        if (result != 0) {
            fail("a mouse message answered " + std::to_string(result));
        }
        Drag& d = c->drag;
        switch (message) {
        case WM_LBUTTONDOWN:
            if (x >= 145 && x <= 255 && y >= 320 && y <= 365) {
                c->audio.enabled = !c->audio.enabled;
            } else {
                d = {false, true, y};
            }
            break;
        case WM_MOUSEMOVE: {
            const float got = readAmount(*c, c->windowThread);
            const float on = stepped(c->amount, d.lastY, y);
            const bool fitsOn = d.maybeOn && bitsOf(got) == bitsOf(on);
            const bool fitsOff = d.maybeOff && bitsOf(got) == bitsOf(c->amount);
            if (!fitsOn && !fitsOff) {
                fail("a move to y " + std::to_string(y) + " left the amount at " +
                     std::to_string(got) + " where the model has " + std::to_string(c->amount) +
                     (d.maybeOn ? " or, dragging from " + std::to_string(d.lastY) + ", " +
                                      std::to_string(on)
                                : ""));
            }
            reached.dragSteps += fitsOn && !fitsOff;
            d.maybeOn = fitsOn;
            d.maybeOff = fitsOff;
            d.lastY = y;
            c->amount = got;
            break;
        }
        default:
            d = Drag();
        }
        note("mouse " + std::to_string(message) + " at " + std::to_string(x) + ", " +
             std::to_string(y) + " on the " + kWhere[c->windowThread]);
    }

    // Messages the window leaves to the system or swallows, to any editor
    // window of the process: live ones, and inert ones that outlived a close
    // or an unload.
    void otherMessage() {
        const std::vector<HWND> windows = editorWindowsAnywhere();
        if (windows.empty()) {
            return;
        }
        HWND hwnd = windows[pick(unsigned(windows.size()))];
        Where where = onMain;
        if (!threadOf(hwnd, where)) {
            return;
        }
        // No WM_TIMER: a posted one is dispatched to the timer procedure its
        // lParam names, which would be this host's own fault.
        const UINT messages[] = {WM_PAINT,     WM_CLOSE,   WM_SYSCOMMAND,  WM_NCHITTEST,
                                 WM_SETCURSOR, WM_KEYDOWN, WM_RBUTTONDOWN, WM_MOUSEWHEEL,
                                 WM_USER + 9,  WM_APP + 3};
        const UINT message = messages[pick(10)];
        const WPARAM wParam = message == WM_SYSCOMMAND ? WPARAM(SC_CLOSE | pick(16)) : rng_();
        const LPARAM lParam = anyPoint();
        const bool post = chance(30);
        reached.inertMessages += !image(hwnd);
        timed(where, "a window message", [&] {
            if (post) {
                PostMessageA(hwnd, message, wParam, lParam);
            } else {
                SendMessageA(hwnd, message, wParam, lParam);
            }
        });
        note(std::string(post ? "post " : "send ") + std::to_string(message) + " on the " +
             kWhere[where]);
    }

    void pumpMain() {
        const DWORD ms = pick(20);
        timed(onMain, "the main loop", [ms] { pump(ms); });
        pumpedMain_ = true;
        note("pump main " + std::to_string(ms) + " ms");
    }

    void paint() {
        Copy* c = anyLoaded();
        if (c == nullptr || c->window == nullptr) {
            return;
        }
        HWND hwnd = c->window;
        timed(c->windowThread, "a paint", [hwnd] {
            InvalidateRect(hwnd, nullptr, TRUE);
            UpdateWindow(hwnd);
        });
        note(std::string("paint on the ") + kWhere[c->windowThread]);
    }

    void names() {
        Copy* c = anyWithRecord();
        if (c == nullptr) {
            return;
        }
        char text[64] = {};
        intptr_t result = 0;
        AEffect* effect = anyRecord(*c);
        timed(anyCaller(), "effGetVendorString",
              [&] { result = dispatch(effect, effGetVendorString, text); });
        if (result != 1 || std::strcmp(text, "Orvelle") != 0) {
            fail("effGetVendorString gave " + std::string(text));
        }
    }

    // Steps of several host threads at once, while the audio thread processes
    // blocks throughout: a thread painting and dragging a window while another
    // closes or unloads its copy, opens at once, closes at once, and an open
    // and a close at once.
    void together() {
        ++reached.togetherSteps;
        switch (pick(5)) {
        case 0:
        case 1:
            // Without a window to paint, opens at once make one.
            if (!paintWhileClosing()) {
                opensAtOnce();
            }
            break;
        case 2:
            opensAtOnce();
            break;
        case 3:
            closesAtOnce();
            break;
        default:
            openAndClose();
        }
    }

    // A call for atOnce: on its thread, its time and result kept.
    struct Call {
        Where where;
        std::function<intptr_t()> call;
        double ms = 0;
        intptr_t result = 0;
    };

    // Each call on its own thread at the same moment (the main thread's last
    // to start); returns when all have.
    void atOnce(std::vector<Call>& calls) {
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Call* mine = nullptr;
        for (Call& c : calls) {
            if (c.where == onMain) {
                mine = &c;
                continue;
            }
            threads_[c.where]->start([&c, go] {
                WaitForSingleObject(go, INFINITE);
                c.ms = millisecondsOf([&] { c.result = c.call(); });
            });
        }
        SetEvent(go);
        if (mine != nullptr) {
            mine->ms = millisecondsOf([&] { mine->result = mine->call(); });
        }
        for (Call& c : calls) {
            if (c.where != onMain) {
                threads_[c.where]->wait();
            }
        }
        CloseHandle(go);
    }

    // The calls at once, with blocks on the audio thread meanwhile: of the
    // other copy, or of c itself (the calls leave its amount alone).
    void atOnceBeside(Copy* c, std::vector<Call>& calls) {
        bool exact = true;
        startAudio(audioBeside(c, true, exact), true);
        atOnce(calls);
        stopAudio();
    }

    std::vector<AEffect*> shuffledRecords(const Copy& c) {
        std::vector<AEffect*> records = c.records;
        std::shuffle(records.begin(), records.end(), rng_);
        return records;
    }

    void bound(const Call& c, const char* what, double limit) {
        if (c.ms > reached.slowestMs && limit == kStallMs) {
            reached.slowestMs = c.ms;
            reached.slowest = std::string(what) + " at once on the " + kWhere[c.where];
        }
        if (c.ms > limit) {
            fail(std::string(what) + " at once on the " + kWhere[c.where] + " took " +
                 std::to_string(c.ms) + " ms");
        }
        if (c.result != 1) {
            fail(std::string(what) + " at once answered " + std::to_string(c.result));
        }
    }

    // Two or three of the host's threads, in any order, none of them `not`.
    std::vector<Where> someThreads(size_t most, Where not_ = onAudio) {
        std::vector<Where> all;
        for (Where w : {onMain, onPumping, onSilent}) {
            if (w != not_) {
                all.push_back(w);
            }
        }
        std::shuffle(all.begin(), all.end(), rng_);
        all.resize(std::min(all.size(), std::min(most, size_t(2) + pick(2))));
        return all;
    }

    // Blocks of a copy on the audio thread until stopAudio, through its own
    // generator. Bit for bit against the model when nothing the other threads
    // do can change that copy's amount or power; when a drag of its window may
    // (its power on, and a close keeping it on), each sample within the
    // clipper's range, the ring kept in step with the model, which writes the
    // same samples at any amount.
    void startAudio(Copy* c, bool exact) {
        audioCopy_ = c;
        if (c == nullptr) {
            return;
        }
        audioStop_ = false;
        AEffect* effect = anyRecord(*c);
        const uint64_t seed = rng_();
        const float amount = c->amount;
        threads_[onAudio]->start([this, c, effect, seed, amount, exact] {
            std::mt19937_64 rng(seed);
            std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
            std::vector<float> in0, in1, out0, out1, want0, want1;
            while (!audioStop_.load()) {
                const int frames = int(rng() % 512) + 1;
                const size_t n = size_t(frames);
                in0.resize(n);
                in1.resize(n);
                out0.assign(n, 7.0f);
                out1.assign(n, 7.0f);
                want0.resize(n);
                want1.resize(n);
                for (size_t i = 0; i < n; ++i) {
                    in0[i] = sample(rng);
                    in1[i] = sample(rng);
                }
                c->audio.process(in0.data(), in1.data(), want0.data(), want1.data(), frames,
                                 amount);
                float* inputs[2] = {in0.data(), in1.data()};
                float* outputs[2] = {out0.data(), out1.data()};
                const double ms = millisecondsOf(
                    [&] { effect->processReplacing(effect, inputs, outputs, frames); });
                if (ms > kStallMs) {
                    fail("processReplacing beside other threads took " + std::to_string(ms) +
                         " ms");
                }
                for (size_t i = 0; i < n; ++i) {
                    const bool fits =
                        exact ? bitsOf(out0[i]) == bitsOf(want0[i]) &&
                                    bitsOf(out1[i]) == bitsOf(want1[i])
                              : std::fabs(out0[i]) <= 1.0f && std::fabs(out1[i]) <= 1.0f;
                    if (!fits) {
                        fail("frame " + std::to_string(i) + " of a block beside other threads: " +
                             std::to_string(out0[i]) + ", " + std::to_string(out1[i]) +
                             (exact ? " where the model gives " + std::to_string(want0[i]) + ", " +
                                          std::to_string(want1[i])
                                    : " out of range" +
                                          std::string(out0[i] == 0.5f * (in0[i] + in1[i])
                                                          ? ", the mono sum: the power was off"
                                                          : "")));
                    }
                }
                ++reached.togetherBlocks;
            }
        });
    }

    void stopAudio() {
        if (audioCopy_ != nullptr) {
            audioStop_ = true;
            threads_[onAudio]->wait();
            audioCopy_ = nullptr;
        }
    }

    // A copy whose blocks may run while the step changes `busy` as it says:
    // the other copy, or `busy` itself when its power is on and `exactOnBusy`
    // says whether its amount stays.
    Copy* audioBeside(Copy* busy, bool busyMayRun, bool& exact) {
        Copy* other = nullptr;
        for (Copy& c : copies_) {
            if (&c != busy && c.loaded() && !c.records.empty()) {
                other = &c;
            }
        }
        const bool busyFits =
            busy != nullptr && busyMayRun && busy->audio.enabled && !busy->records.empty();
        if (busyFits && (other == nullptr || chance(50))) {
            return busy;
        }
        exact = true;
        return other;
    }

    // What the copy's amount is after drags the model could not follow: the
    // one it had, or one a drag step made.
    void amountAfterDrags(Copy& c) {
        if (c.records.empty()) {
            c.amountKnown = false;
            return;
        }
        const float got = readAmount(c, onMain);
        if (bitsOf(got) != bitsOf(c.amount) && !(got >= 0.0f && got <= 1.0f)) {
            fail("drags left the amount at " + std::to_string(got));
        }
        c.amount = got;
    }

    // The window's own thread paints and drags it without pause while
    // another closes one of the copy's records, or frees the copy with or
    // without closing them first; the painting goes on a little after. In
    // every step that closes and frees, and every third that only closes, the
    // host's hook on the painting thread waits on a lock the closer holds
    // through its closes and its free, with the pointer over the window so
    // that a press sends the hit test; a free without a close cannot hold the
    // module (decisions.md).
    bool paintWhileClosing() {
        Copy* c = anyLoaded();
        if (c == nullptr || c->window == nullptr) {
            return false;
        }
        const Where painter = c->windowThread;
        const Where closer = someThreads(1, painter)[0];
        const int action = int(pick(3)); // close one, free unclosed, close all and free
        bool exact = false;
        Copy* audio = audioBeside(c, action == 0, exact);
        startAudio(audio, exact);
        note(std::string("(blocks of ") + (audioCopy_ == nullptr ? "no copy" : audioCopy_->path) +
             (exact ? ", exact" : ", in range") + " meanwhile)");
        HWND hwnd = c->window;
        Module* dll = c->dll.get();
        std::vector<AEffect*> closing;
        if (action == 0) {
            closing.push_back(anyRecord(*c));
        } else if (action == 2) {
            closing = c->records;
        }
        std::atomic<int> paints{0};
        std::atomic<bool> acted{false};
        std::atomic<bool> stop{false};
        const int before = 1 + int(pick(3));
        const DWORD pause = pick(2);
        const bool hooked = action == 2 || (action == 0 && reached.togetherSteps % 3 == 0);
        POINT pointer = {};
        if (hooked) {
            GetCursorPos(&pointer);
            POINT inside = {200, 250};
            ClientToScreen(hwnd, &inside);
            SetCursorPos(inside.x, inside.y);
            hookedWindow = hwnd;
        }
        double closeMs = 0, freeMs = 0;
        auto paintLoop = [hwnd, hooked, &paints, &stop] {
            HHOOK hook = hooked ? SetWindowsHookExA(WH_CALLWNDPROC, waitOnTheCloser, nullptr,
                                                    GetCurrentThreadId())
                                : nullptr;
            for (int step = 0; !stop; ++step) {
                paintAndDrag(hwnd, step);
                ++paints;
            }
            if (hook != nullptr) {
                UnhookWindowsHookEx(hook);
            }
        };
        auto act = [&] {
            while (paints < before) {
                Sleep(0);
            }
            Sleep(pause);
            if (hooked) {
                AcquireSRWLockExclusive(&closersLock);
            }
            for (AEffect* effect : closing) {
                closeMs = std::max(closeMs, millisecondsOf([&] {
                                       if (dispatch(effect, effClose) != 1) {
                                           fail("effClose beside a paint answered other than 1");
                                       }
                                   }));
            }
            if (action != 0) {
                freeMs = millisecondsOf([dll] { dll->unload(); });
            }
            if (hooked) {
                ReleaseSRWLockExclusive(&closersLock);
            }
            acted = true;
        };
        auto goOnAfter = [&] {
            while (!acted) {
                Sleep(0);
            }
            const int at = paints;
            while (paints < at + 3) {
                Sleep(1);
            }
            stop = true;
        };
        if (painter == onMain) {
            threads_[closer]->start(act);
            std::thread after(goOnAfter);
            paintLoop();
            after.join();
            threads_[closer]->wait();
        } else {
            threads_[painter]->start(paintLoop);
            if (closer == onMain) {
                act();
            } else {
                threads_[closer]->run(act);
            }
            goOnAfter();
            threads_[painter]->wait();
        }
        stopAudio();
        if (hooked) {
            const Span image = c->span;
            hookedWindow = nullptr;
            SetCursorPos(pointer.x, pointer.y);
            reached.hookCalls = hookCalls;
            // A close that gave up on the painter held the module until the
            // painter left; it goes on its own thread, and a load before it
            // has gone would find the old one.
            const ULONGLONG end = GetTickCount64() + 2000;
            while (action != 0 && mapped(image) && GetTickCount64() < end) {
                Sleep(1);
            }
            if (action != 0 && mapped(image)) {
                fail("the image stayed loaded after the painter had left");
            }
        }
        // Only a close that the hook kept waiting waits its whole bound.
        const double closeBound = hooked ? 200.0 + kStallMs : kStallMs;
        if (closeMs > closeBound || freeMs > kStallMs) {
            fail(std::string(action == 0 ? "effClose" : "FreeLibrary") + " beside a paint on the " +
                 kWhere[painter] + " took " + std::to_string(std::max(closeMs, freeMs)) + " ms");
        }
        reached.slowestMs = std::max(reached.slowestMs, std::max(closeMs, freeMs));
        for (AEffect* effect : closing) {
            closedIn(*c, effect);
        }
        c->window = nullptr;
        if (action == 0) {
            amountAfterDrags(*c);
        } else {
            ++reached.unloadsWhilePainting;
            freed_.push_back(c->span);
            c->dll.reset();
            c->records.clear();
        }
        note(std::string(action == 0   ? "effClose"
                         : action == 1 ? "free unclosed"
                                       : "close, free") +
             " on the " + kWhere[closer] + " while the " + kWhere[painter] + " paints");
        return true;
    }

    void opensAtOnce() {
        Copy* c = anyWithRecord();
        if (c == nullptr) {
            return;
        }
        const bool had = c->window != nullptr;
        std::vector<Call> calls;
        for (Where w : someThreads(3)) {
            AEffect* effect = anyRecord(*c);
            calls.push_back({w, [effect] { return dispatch(effect, effOpen); }});
        }
        atOnceBeside(c, calls);
        HWND live = liveWindowOf(c->span);
        Where maker = onMain;
        if (had) {
            if (live != c->window) {
                fail("opens at once beside an open window changed it");
            }
        } else if (live == nullptr || !threadOf(live, maker)) {
            fail(std::to_string(calls.size()) + " opens at once made no window");
        }
        for (const Call& call : calls) {
            bound(call, "effOpen", !had && call.where == maker ? kOpenMs : kStallMs);
        }
        if (!had) {
            if (std::none_of(calls.begin(), calls.end(),
                             [&](const Call& call) { return call.where == maker; })) {
                fail("the window of opens at once is on a thread that did not open");
            }
            c->window = live;
            c->windowThread = maker;
            ++reached.windows;
        }
        reached.opens += int64_t(calls.size());
        note(std::to_string(calls.size()) + " opens at once");
    }

    void closesAtOnce() {
        Copy* c = anyWithRecord();
        if (c == nullptr || c->records.size() < 2) {
            return;
        }
        const std::vector<AEffect*> records = shuffledRecords(*c);
        std::vector<Call> calls;
        for (Where w : someThreads(records.size())) {
            AEffect* effect = records[calls.size()];
            calls.push_back({w, [effect] { return dispatch(effect, effClose); }});
        }
        atOnceBeside(c, calls);
        for (size_t i = 0; i < calls.size(); ++i) {
            bound(calls[i], "effClose", kStallMs);
            closedIn(*c, records[i]);
        }
        note(std::to_string(calls.size()) + " closes at once");
    }

    void openAndClose() {
        Copy* c = anyWithRecord();
        if (c == nullptr || c->records.size() < 2) {
            return;
        }
        const std::vector<AEffect*> records = shuffledRecords(*c);
        const std::vector<Where> where = someThreads(2);
        AEffect* opening = records[0];
        AEffect* closing = records[1];
        std::vector<Call> calls = {{where[0], [opening] { return dispatch(opening, effOpen); }},
                                   {where[1], [closing] { return dispatch(closing, effClose); }}};
        HWND old = c->window;
        atOnceBeside(c, calls);
        HWND live = liveWindowOf(c->span);
        Where maker = onMain;
        if (live != nullptr && (live == old || !threadOf(live, maker) || maker != where[0])) {
            fail("an open and a close at once left a window the open did not make");
        }
        // The open may have made a window that the close then took.
        bound(calls[0], "effOpen", kOpenMs);
        bound(calls[1], "effClose", kStallMs);
        closedIn(*c, closing);
        c->window = live;
        c->windowThread = maker;
        reached.windows += live != nullptr;
        note(std::string("an open on the ") + kWhere[where[0]] + " and a close on the " +
             kWhere[where[1]] + " at once");
    }

    // The pumping worker may take a posted leave at any moment; the main
    // thread only when it pumps.
    void afterStep() {
        for (Copy& c : copies_) {
            if (c.window != nullptr &&
                (c.windowThread == onPumping || (c.windowThread == onMain && pumpedMain_))) {
                c.drag.maybeOff = true;
            }
        }
        pumpedMain_ = false;
        check();
    }

    void check() {
        if (faultsInWatched() != 0) {
            fail("a thread faulted in the DLL's image, loaded or freed");
        }
        // One look at every editor window of the process, then each image
        // against what was seen.
        std::vector<std::pair<const void*, const void*>> procedures;
        for (HWND w : editorWindowsAnywhere()) {
            procedures.emplace_back(windowProcedure(w), classProcedure(w));
        }
        for (Copy& c : copies_) {
            if (!c.loaded()) {
                continue;
            }
            const auto live = std::count_if(procedures.begin(), procedures.end(),
                                            [&](const auto& p) { return c.span.holds(p.first); });
            if (live != (c.window != nullptr ? 1 : 0)) {
                fail(std::to_string(live) + " live windows of " + c.path + " where the model has " +
                     (c.window != nullptr ? "one" : "none"));
            }
        }
        for (const Span& image : freed_) {
            for (const auto& p : procedures) {
                if (image.holds(p.first) || image.holds(p.second)) {
                    fail("a window or its class calls into a freed image");
                }
            }
            WNDCLASSA wc;
            if (GetClassInfoA(HMODULE(image.base), "PunchwellGUI", &wc) &&
                image.holds(reinterpret_cast<const void*>(wc.lpfnWndProc))) {
                fail("a class registered by a freed image runs its code");
            }
        }
    }

    // Every copy freed, closed or not; the workers end, and their windows
    // with them; the main thread pumps: no editor window may be left.
    void finish() {
        stepStarted = GetTickCount64();
        for (Copy& c : copies_) {
            if (c.loaded()) {
                if (chance(50)) {
                    while (!c.records.empty()) {
                        closeRecord(c, c.records.back(), onMain);
                    }
                }
                timed(onMain, "FreeLibrary", [&] { c.dll->unload(); });
                freed_.push_back(c.span);
                c.dll.reset();
                c.window = nullptr;
            }
        }
        check();
        threads_[onPumping].reset();
        threads_[onSilent].reset();
        threads_[onAudio].reset();
        pump(20);
        if (!editorWindowsAnywhere().empty()) {
            fail("editor windows left after the session");
        }
        for (void* held : reservations_) {
            VirtualFree(held, 0, MEM_RELEASE);
        }
    }

    std::mt19937_64 rng_;
    std::mt19937_64 togetherRng_;
    bool together_;
    std::atomic<bool> audioStop_{false};
    Copy* audioCopy_ = nullptr;
    Copy copies_[2];
    std::unique_ptr<HostThread> threads_[4];
    DWORD mainId_ = 0;
    std::vector<Span> freed_;
    std::vector<void*> reservations_;
    int64_t steps_ = 0;
    bool pumpedMain_ = false;
};

// A seed, and whether its session has steps of several threads at once.
struct Seed {
    uint64_t seed;
    bool together;
};

// One seed a line; "sequential" after it replays the session of a seed found
// before the fuzzer had steps at once.
std::vector<Seed> readSeeds(const std::string& path) {
    std::vector<Seed> seeds;
    std::ifstream in(windowsPath(path));
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        uint64_t seed = 0;
        std::string next;
        if (words >> seed) {
            words >> next;
            seeds.push_back({seed, next != "sequential"});
        }
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(reportCrash);
    std::vector<Seed> seeds;
    bool single = false;
    uint64_t first = GetTickCount64();
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seed" || flag == "--sequential-seed") {
            seeds.push_back({std::strtoull(argv[i + 1], nullptr, 10), flag == "--seed"});
            single = true;
        } else if (flag == "--first-seed") {
            first = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (flag == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (flag == "--regressions") {
            for (const Seed& s : readSeeds(argv[i + 1])) {
                seeds.push_back(s);
            }
        } else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    // Keep the real pointer off every editor window: a move the system made
    // for it would turn the knob where the model cannot see.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);

    // A stalled call never returns to be timed: fail it from outside.
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread watchdog([done] {
        while (WaitForSingleObject(done, 500) == WAIT_TIMEOUT) {
            const ULONGLONG started = stepStarted.load();
            // A thread that faulted inside a window procedure may never
            // finish its step: Wine swallows the fault there.
            if (faultsInWatched() != 0) {
                fail("a thread faulted in the DLL's image, loaded or freed");
            }
            if (currentStep >= 0 && started != 0 && GetTickCount64() - started > 10000) {
                fail("a step has not returned for 10 s");
            }
        }
    });

    const std::string copyPath = copyOfDll("ThudmoreCopy.dll");
    int64_t sessions = 0;
    int64_t steps = 0;
    const ULONGLONG start = GetTickCount64();
    auto runOne = [&](Seed seed) {
        currentSeed = seed.seed;
        currentTogether = seed.together;
        recentSteps.clear();
        Session session(seed.seed, copyPath, seed.together);
        session.run(kStepsPerSession);
        steps += session.steps();
        ++sessions;
    };
    for (const Seed& seed : seeds) {
        runOne(seed);
    }
    if (!single) {
        std::printf("first seed %llu\n", (unsigned long long)first);
        for (uint64_t seed = first; double(GetTickCount64() - start) < seconds * 1000.0; ++seed) {
            runOne({seed, true});
        }
    }
    const double elapsed = double(GetTickCount64() - start) / 1000.0;
    std::printf("%lld sessions, %lld steps in %.1f s: %.0f steps/s\n", (long long)sessions,
                (long long)steps, elapsed, elapsed > 0 ? double(steps) / elapsed : 0.0);
    const Reached& r = reached;
    std::printf("reached: %lld loads (%lld relocated), %lld opens making %lld windows, %lld closes "
                "from another thread than the window's, %lld unloads with a window open, %lld "
                "messages to inert windows, %lld drag steps, %lld blocks of %lld frames\n",
                (long long)r.loads, (long long)r.relocatedLoads, (long long)r.opens,
                (long long)r.windows, (long long)r.foreignCloses, (long long)r.unclosedUnloads,
                (long long)r.inertMessages, (long long)r.dragSteps, (long long)r.blocks,
                (long long)r.frames);
    std::printf("at once: %lld steps, %lld unloads while a window's thread painted, %lld blocks "
                "beside them, %lld calls of a host's hook that waits on the closer\n",
                (long long)r.togetherSteps, (long long)r.unloadsWhilePainting,
                (long long)r.togetherBlocks.load(), (long long)r.hookCalls);
    std::printf("slowest call: %s, %.2f ms; slowest effOpen making a window: %.2f ms\n",
                r.slowest.c_str(), r.slowestMs, r.slowestOpenMs);
    SetEvent(done);
    watchdog.join();
    CloseHandle(done);
    return 0;
}
