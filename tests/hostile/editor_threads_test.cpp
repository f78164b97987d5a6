// The editor when the host opens and closes it on threads other than the one
// the window lives on: the window belongs to the thread that created it, and
// that thread may be busy, blocked or never pump at all. effClose must come
// back at once on any thread and leave nothing Windows can call in the DLL.
#include "harness.h"
#include "host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// A generous bound for a call that waits on nobody, even on a loaded machine.
constexpr double kPromptMs = 100.0;

// effClose from a worker while the window's thread runs its message loop, as
// a host that closes plug-ins off its main thread does.
TEST(HostileEditorThreads, CloseFromAnotherThreadLeavesNothingThatCallsIn) {
    auto dll = std::make_unique<Module>();
    const Span image = dll->span();
    AEffect* effect = dll->newRecord();
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    std::atomic<bool> closed{false};
    double ms = 0;
    int callingIn = -1;
    std::thread closer([&] {
        ms = millisecondsOf([&] { EXPECT_EQ(dispatch(effect, effClose), 1); });
        callingIn = windowsCallingInto(image);
        closed = true;
    });
    while (!closed) {
        pump(5);
    }
    closer.join();
    std::printf("effClose from a worker, window thread pumping: %.2f ms\n", ms);
    EXPECT_LT(ms, kPromptMs);
    EXPECT_EQ(callingIn, 0) << "a window or class still runs the DLL's code after the close";
    pump(50);
    EXPECT_FALSE(IsWindow(hwnd)) << "the window outlived its thread's next messages";

    // The next open, on this thread, makes a working window again, and its
    // close takes the class with it.
    effect = dll->newRecord();
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    effect->setParameter(effect, 0, 0.5f);
    drag(hwnd, 20);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.005f * 20.0f + 0.5f);
    EXPECT_EQ(dispatch(effect, effClose), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(classRegistered(dll->handle()));
    dll.reset();
}

// The host's main thread owns the window and blocks joining the worker that
// closes the plug-in: the window's thread cannot answer anything meanwhile.
// Then the host unloads and its loop runs again.
TEST(HostileEditorThreads, CloseWhileTheWindowThreadWaitsOnTheCloser) {
    auto dll = std::make_unique<Module>();
    const Span image = dll->span();
    AEffect* effect = dll->newRecord();
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    double ms = 0;
    std::thread closer(
        [&] { ms = millisecondsOf([&] { EXPECT_EQ(dispatch(effect, effClose), 1); }); });
    closer.join();
    std::printf("effClose from a worker the window thread joins: %.2f ms\n", ms);
    EXPECT_LT(ms, kPromptMs);
    EXPECT_EQ(windowsCallingInto(image), 0);
    EXPECT_EQ(windowsRunning(image), 0);

    dll.reset();
    EXPECT_EQ(windowsCallingInto(image), 0);
    deliverTo(hwnd);
    EXPECT_FALSE(IsWindow(hwnd)) << "the inert window stayed after its thread pumped";
}

// effOpen on a worker that never pumps, effClose on the main thread, then
// effOpen again: one window of ours, not two. Then the host unloads and the
// old worker pumps at last.
TEST(HostileEditorThreads, OpenOnASilentWorkerCloseAndOpenOnMain) {
    auto dll = std::make_unique<Module>();
    const Span image = dll->span();
    auto worker = std::make_unique<HostThread>(HostThread::silent);
    AEffect* first = dll->newRecord();
    HWND old = nullptr;
    worker->run([&] {
        EXPECT_EQ(dispatch(first, effOpen), 1);
        old = editorWindow();
    });
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(windowsRunning(image), 1);

    const double ms = millisecondsOf([&] { EXPECT_EQ(dispatch(first, effClose), 1); });
    std::printf("effClose on main, window on a worker that never pumps: %.2f ms\n", ms);
    EXPECT_LT(ms, kPromptMs);
    EXPECT_EQ(windowsCallingInto(image), 0);

    AEffect* second = dll->newRecord();
    ASSERT_EQ(dispatch(second, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(windowsRunning(image), 1) << "more than one window runs the DLL's code";
    EXPECT_TRUE(image.holds(classProcedure(hwnd)));
    second->setParameter(second, 0, 0.5f);
    drag(hwnd, 20);
    EXPECT_EQ(second->getParameter(second, 0), 0.005f * 20.0f + 0.5f);

    // The old window still holds the class: closing must point it away.
    EXPECT_EQ(dispatch(second, effClose), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(windowsCallingInto(image), 0);
    dll.reset();
    worker->run([&] { deliverTo(old); });
    EXPECT_FALSE(IsWindow(old));
    worker.reset();
}

// The system destroys a thread's windows when the thread ends; the editor
// must not take the handle it kept for a window that still exists.
TEST(HostileEditorThreads, OpenAfterTheOpeningThreadEndedShowsAWindow) {
    Module dll;
    AEffect* effect = dll.newRecord();
    HWND first = nullptr;
    std::thread opener([&] {
        EXPECT_EQ(dispatch(effect, effOpen), 1);
        first = editorWindow();
        pump(50);
    });
    opener.join();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(IsWindow(first));

    AEffect* second = dll.newRecord();
    ASSERT_EQ(dispatch(second, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(dispatch(second, effClose), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(classRegistered(dll.handle()));
}

} // namespace
