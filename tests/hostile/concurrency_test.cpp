// Hosts that do two things at once: the window's thread painting while another
// thread closes and unloads, several threads opening at once, opens through
// records the DLL did not hand out, and a window the host re-parented, into a
// window of the same thread or of one that waits for the close.
#include "bypass.h"
#include "harness.h"
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

// A generous bound for a call that waits on nobody, even on a loaded machine.
constexpr double kPromptMs = 100.0;

// The DLL loaded and watched for faults, and an instance with its window open
// on this thread.
struct OpenEditor {
    OpenEditor() : dll(std::make_unique<Module>()), image(dll->span()) {
        watchFaults(image);
        effect = dll->newRecord();
        if (effect != nullptr && dispatch(effect, effOpen) == 1) {
            hwnd = editorWindow();
            UpdateWindow(hwnd);
        }
    }
    std::unique_ptr<Module> dll;
    Span image;
    AEffect* effect = nullptr;
    HWND hwnd = nullptr;
};

// The window's thread repaints and drags without pause, so that it is inside
// the window procedure at almost any moment, while the main thread unloads
// the DLL, after an effClose or without one (under the loader lock). The
// thread goes on sending to the window after the unload.
TEST(HostileConcurrency, UnloadWhileTheWindowThreadPaints) {
    std::mt19937 rng(18);
    for (bool closeFirst : {true, false}) {
        double slowest = 0;
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(
                (closeFirst ? "effClose, then FreeLibrary, round " : "FreeLibrary, round ") +
                std::to_string(round));
            auto dll = std::make_unique<Module>();
            const Span image = dll->span();
            watchFaults(image);
            AEffect* effect = dll->newRecord();
            ASSERT_NE(effect, nullptr);
            std::atomic<HWND> window{nullptr};
            std::atomic<int> paints{0};
            std::atomic<bool> stop{false};
            std::thread ui([&] {
                dispatch(effect, effOpen);
                HWND hwnd = editorWindow();
                window = hwnd;
                for (int step = 0; hwnd != nullptr && !stop; ++step) {
                    paintAndDrag(hwnd, step);
                    ++paints;
                }
                pump(20);
            });
            const int before = 1 + int(rng() % 4);
            const ULONGLONG deadline = GetTickCount64() + 5000;
            while (paints < before && GetTickCount64() < deadline) {
                Sleep(0);
            }
            if (paints < before) {
                stop = true;
                ui.join();
                FAIL() << "the window's thread never painted";
            }
            Sleep(rng() % 2);
            const double ms = millisecondsOf([&] {
                if (closeFirst) {
                    EXPECT_EQ(dispatch(effect, effClose), 1);
                }
                dll.reset();
            });
            slowest = std::max(slowest, ms);
            EXPECT_LT(ms, kPromptMs);
            EXPECT_EQ(windowsCallingInto(image), 0);
            const int atUnload = paints;
            while (paints < atUnload + 3 && GetTickCount64() < deadline + 5000) {
                Sleep(1);
            }
            stop = true;
            ui.join();
            EXPECT_FALSE(IsWindow(window.load()));
            ASSERT_EQ(faultsInWatched(), 0) << "the window's thread ran the freed image";
        }
        std::printf("%s while painting: slowest %.2f ms\n",
                    closeFirst ? "effClose and FreeLibrary" : "FreeLibrary", slowest);
    }
}

// The host's hook on the window's thread, inside the window's press (the hit
// test Wine sends as the window asks for the mouse's leave), sends to a window
// of the thread that closes the plug-in and waits for its answer.
HWND hostWindow = nullptr;
HANDLE inHook = nullptr;
AEffect* closeFromHook = nullptr;
std::atomic<bool> hookArmed{false};
double hookCloseMs = -1;

LRESULT CALLBACK duringHitTest(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_NCHITTEST && hookArmed.exchange(false)) {
        SetEvent(inHook);
        if (closeFromHook != nullptr) {
            hookCloseMs = millisecondsOf([] { dispatch(closeFromHook, effClose); });
        } else {
            SendMessageA(hostWindow, WM_USER, 0, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Wine sends the hit test to a window under the pointer.
void pointerOver(HWND hwnd) {
    POINT inside = {200, 250};
    ClientToScreen(hwnd, &inside);
    SetCursorPos(inside.x, inside.y);
}

// A press that starts a drag, on the window's thread, with the host's hook armed.
void pressHooked(HWND hwnd) {
    pointerOver(hwnd);
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, duringHitTest, nullptr, GetCurrentThreadId());
    hookArmed = true;
    mouse(hwnd, WM_LBUTTONDOWN, 200, 250);
    UnhookWindowsHookEx(hook);
}

// The window's thread is inside the press, waiting on the closing thread:
// effClose there must neither come back with it still inside nor wait for it
// for good. The host's loop runs again only after the unload.
TEST(HostileConcurrency, CloseWhileAPressWaitsOnTheClosingThread) {
    hostWindow = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(hostWindow, nullptr);
    inHook = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HostThread ui(HostThread::pumping);
    std::optional<OpenEditor> editor;
    ui.run([&] { editor.emplace(); });
    HWND hwnd = editor->hwnd;
    ASSERT_NE(hwnd, nullptr);
    ui.start([&] { pressHooked(hwnd); });
    ASSERT_EQ(WaitForSingleObject(inHook, 5000), WAIT_OBJECT_0);
    Sleep(20);
    const double ms = millisecondsOf([&] { EXPECT_EQ(dispatch(editor->effect, effClose), 1); });
    std::printf("effClose while the press waits on this thread: %.2f ms\n", ms);
    EXPECT_LT(ms, kPromptMs);
    editor->dll.reset();
    EXPECT_EQ(windowsCallingInto(editor->image), 0);
    pump(50);
    ui.wait();
    ui.run([&] { deliverTo(hwnd); });
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(faultsInWatched(), 0) << "the press went on in the freed image";
    DestroyWindow(hostWindow);
    CloseHandle(inHook);
}

// The host's hook closes the plug-in on the window's own thread from inside
// the press: the close must not wait for its own thread to leave the window
// procedure. The unload comes once the press is over.
TEST(HostileConcurrency, CloseFromInsideAPress) {
    inHook = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OpenEditor editor;
    HWND hwnd = editor.hwnd;
    ASSERT_NE(hwnd, nullptr);
    closeFromHook = editor.effect;
    pressHooked(hwnd);
    closeFromHook = nullptr;
    ASSERT_EQ(WaitForSingleObject(inHook, 0), WAIT_OBJECT_0);
    std::printf("effClose from inside the press: %.2f ms\n", hookCloseMs);
    EXPECT_GE(hookCloseMs, 0.0);
    EXPECT_LT(hookCloseMs, kPromptMs);
    EXPECT_FALSE(IsWindow(hwnd));
    editor.dll.reset();
    EXPECT_EQ(windowsCallingInto(editor.image), 0);
    pump(20);
    EXPECT_EQ(faultsInWatched(), 0);
    CloseHandle(inHook);
}

// The host's hook on the window's thread waits on a lock that the host's
// closing thread holds from before its effClose until after its FreeLibrary,
// on the first message the window's own work sends it: BeginPaint's erase in
// a paint, and the hit test Wine sends in a press, when the window asks for
// the mouse's leave. The image must stay mapped until the window's thread is
// out of it, and go then. Unloaded without effClose, the module cannot be
// held: the paint sends nothing while inside, and the press is left out.
SRWLOCK closersLock = SRWLOCK_INIT;
HWND hookedWindow = nullptr;
UINT actedWith = 0;

LRESULT CALLBACK waitOnTheCloser(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->hwnd == hookedWindow && call->message != actedWith &&
        hookArmed.exchange(false)) {
        SetEvent(inHook);
        AcquireSRWLockExclusive(&closersLock);
        ReleaseSRWLockExclusive(&closersLock);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(HostileConcurrency, UnloadWhileAHookWaitsOnTheClosersLock) {
    struct Case {
        const char* what;
        UINT message;
        bool closeFirst;
        void (*act)(HWND);
    };
    auto paint = [](HWND hwnd) {
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    };
    auto press = [](HWND hwnd) { mouse(hwnd, WM_LBUTTONDOWN, 200, 250); };
    const Case cases[] = {{"a paint, effClose first", WM_PAINT, true, paint},
                          {"a paint, no effClose", WM_PAINT, false, paint},
                          {"a press, effClose first", WM_LBUTTONDOWN, true, press}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inHook = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HostThread ui(HostThread::pumping);
        std::optional<OpenEditor> editor;
        ui.run([&] { editor.emplace(); });
        const HWND hwnd = editor->hwnd;
        ASSERT_NE(hwnd, nullptr);
        pointerOver(hwnd);
        AcquireSRWLockExclusive(&closersLock);
        hookedWindow = hwnd;
        actedWith = c.message;
        ui.start([&] {
            HHOOK hook =
                SetWindowsHookExA(WH_CALLWNDPROC, waitOnTheCloser, nullptr, GetCurrentThreadId());
            hookArmed = true;
            c.act(hwnd);
            hookArmed = false;
            UnhookWindowsHookEx(hook);
        });
        const bool waiting = WaitForSingleObject(inHook, 1000) == WAIT_OBJECT_0;
        std::printf("%s: the hook %s\n", c.what, waiting ? "waits" : "was never called");
        if (c.closeFirst) {
            EXPECT_EQ(dispatch(editor->effect, effClose), 1);
        }
        editor->dll.reset();
        ReleaseSRWLockExclusive(&closersLock);
        ui.wait();
        EXPECT_EQ(faultsInWatched(), 0) << "the window's thread came back to the freed image";
        const ULONGLONG end = GetTickCount64() + 2000;
        while (mapped(editor->image) && GetTickCount64() < end) {
            Sleep(1);
        }
        EXPECT_FALSE(mapped(editor->image)) << "the image stayed loaded";
        EXPECT_EQ(windowsCallingInto(editor->image), 0);
        ui.run([&] { deliverTo(hwnd); });
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_EQ(faultsInWatched(), 0);
        CloseHandle(inHook);
    }
}

// Four host threads open four instances at the same moment: one window, made
// by one of them, and the others come back without waiting for it. Their four
// closes, at once too, leave nothing; after the unload no window of the
// process runs the freed image, and messages to the old windows are safe.
TEST(HostileConcurrency, FourOpensAtOnceMakeOneWindow) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto dll = std::make_unique<Module>();
        const Span image = dll->span();
        watchFaults(image);
        std::vector<std::unique_ptr<HostThread>> threads;
        std::vector<AEffect*> records;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(std::make_unique<HostThread>(HostThread::pumping));
            records.push_back(dll->newRecord());
        }
        auto atOnce = [&](int32_t opcode, std::vector<double>& ms) {
            HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            ms.assign(kThreads, 0.0);
            for (int i = 0; i < kThreads; ++i) {
                threads[i]->start([&, i, go] {
                    WaitForSingleObject(go, INFINITE);
                    ms[i] = millisecondsOf([&] { EXPECT_EQ(dispatch(records[i], opcode), 1); });
                });
            }
            Sleep(20);
            SetEvent(go);
            for (auto& t : threads) {
                t->wait();
            }
            CloseHandle(go);
        };
        std::vector<double> opens, closes;
        atOnce(effOpen, opens);
        const std::vector<HWND> seen = editorWindowsAnywhere();
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(windowsRunning(image), 1);
        std::sort(opens.begin(), opens.end());
        EXPECT_LT(opens[kThreads - 2], kPromptMs) << "an open waited for another's window";

        atOnce(effClose, closes);
        for (double ms : closes) {
            EXPECT_LT(ms, kPromptMs);
        }
        EXPECT_EQ(windowsCallingInto(image), 0);
        dll.reset();
        EXPECT_EQ(windowsCallingInto(image), 0);
        for (auto& t : threads) {
            t->run([&] {
                for (HWND w : seen) {
                    if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) {
                        deliverTo(w);
                    }
                }
            });
        }
        EXPECT_TRUE(editorWindowsAnywhere().empty());
        ASSERT_EQ(faultsInWatched(), 0) << "a message to an old window ran the freed image";
    }
}

// Opens through a record the DLL did not hand out (a wrapper's own copy) and
// through one closed before: the close through the same record takes the
// window and puts the power back on, alone or beside an open instance. A
// closed record that counts as open again is not handed out to another.
TEST(HostileConcurrency, OpensThroughRecordsItDidNotHandOut) {
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    AEffect* closed = dll.newRecord();
    ASSERT_EQ(dispatch(closed, effClose), 1);
    AEffect copy = *closed;
    for (bool besideAnInstance : {false, true}) {
        for (AEffect* record : {&copy, closed}) {
            SCOPED_TRACE(std::string(record == closed ? "a closed record" : "a host's copy") +
                         (besideAnInstance ? ", beside an open instance" : ""));
            AEffect* instance = dll.newRecord();
            ASSERT_NE(instance, record);
            if (besideAnInstance) {
                ASSERT_EQ(dispatch(instance, effOpen), 1);
            }
            ASSERT_EQ(dispatch(record, effOpen), 1);
            HWND hwnd = editorWindow();
            ASSERT_NE(hwnd, nullptr);
            EXPECT_EQ(editorWindows(), 1);
            AEffect* another = dll.newRecord();
            EXPECT_NE(another, record) << "a record counting as open handed out again";
            mouse(hwnd, WM_LBUTTONDOWN, 200, 340); // the power off
            ASSERT_TRUE(bypassed(instance));

            EXPECT_EQ(dispatch(record, effClose), 1);
            EXPECT_FALSE(IsWindow(hwnd));
            EXPECT_EQ(editorWindows(), 0);
            EXPECT_FALSE(bypassed(instance));
            EXPECT_FALSE(classRegistered(dll.handle()));
            // Closed now: a second close is stale and changes nothing.
            ASSERT_EQ(dispatch(instance, effOpen), 1);
            EXPECT_EQ(dispatch(record, effClose), 1);
            EXPECT_EQ(editorWindows(), 1);
            EXPECT_EQ(dispatch(instance, effClose), 1);
            EXPECT_EQ(editorWindows(), 0);
            EXPECT_EQ(dispatch(another, effClose), 1);
        }
    }
}

// The host makes the window a child of its own, on the window's thread, and
// unloads without a close: the class must not keep a procedure in the freed
// image, though the window is no top-level window any more.
TEST(HostileConcurrency, UnloadOfAReparentedWindowReleasesTheClass) {
    HWND host = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 600, 600, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    OpenEditor editor;
    const Span image = editor.image;
    HWND hwnd = editor.hwnd;
    ASSERT_NE(hwnd, nullptr);
    SetParent(hwnd, host);
    ASSERT_EQ(GetAncestor(hwnd, GA_PARENT), host);
    pump(20);
    editor.dll.reset();
    EXPECT_FALSE(image.holds(windowProcedure(hwnd)));
    EXPECT_FALSE(image.holds(classProcedure(hwnd)));
    WNDCLASSA wc;
    if (GetClassInfoA(HMODULE(image.base), "PunchwellGUI", &wc)) {
        EXPECT_FALSE(image.holds(reinterpret_cast<const void*>(wc.lpfnWndProc)));
    }
    pump(50);
    EXPECT_FALSE(IsWindow(hwnd));
    DestroyWindow(host);
}

// The host makes the window a child of one of its main thread's windows, and
// closes the plug-in on the window's own thread while the main thread waits
// for that close without pumping: the close must not wait on the main thread.
TEST(HostileConcurrency, CloseOfAChildWhoseParentsThreadWaits) {
    HWND host = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 600, 600, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    HostThread ui(HostThread::pumping);
    std::optional<OpenEditor> editor;
    ui.run([&] { editor.emplace(); });
    HWND hwnd = editor->hwnd;
    ASSERT_NE(hwnd, nullptr);
    SetWindowLongPtrA(hwnd, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    SetParent(hwnd, host);
    pump(20);
    std::atomic<bool> closed{false};
    double ms = 0;
    ui.start([&] {
        ms = millisecondsOf([&] { EXPECT_EQ(dispatch(editor->effect, effClose), 1); });
        closed = true;
    });
    const ULONGLONG end = GetTickCount64() + 2000;
    while (!closed && GetTickCount64() < end) {
        Sleep(1);
    }
    EXPECT_TRUE(closed) << "the close waited on the parent's thread";
    while (!closed) {
        pump(5);
    }
    ui.wait();
    std::printf("effClose of a child, its parent's thread waiting: %.2f ms\n", ms);
    editor->dll.reset();
    EXPECT_FALSE(editor->image.holds(windowProcedure(hwnd)));
    EXPECT_FALSE(editor->image.holds(classProcedure(hwnd)));
    // The inert window's thread destroys it now and tells the parent: the
    // host's main thread pumps meanwhile.
    std::atomic<bool> delivered{false};
    ui.start([&] {
        deliverTo(hwnd);
        delivered = true;
    });
    while (!delivered) {
        pump(5);
    }
    ui.wait();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(faultsInWatched(), 0);
    DestroyWindow(host);
}

} // namespace
