// The editor when the host opens and closes it on threads other than the one
// the window lives on: the window belongs to the thread that created it.
#include "harness.h"
#include "host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// effClose from a worker while the window's thread runs its message loop,
// as a host that closes plug-ins off its main thread does. Nothing of the
// editor may outlive the close: after the unload a window or class left
// would point into freed code.
TEST(HostileEditorThreads, CloseFromAnotherThreadRemovesWindowAndClass) {
    auto dll = std::make_unique<Module>();
    AEffect* effect = dll->newRecord();
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(dispatch(effect, effClose), 1);
        closed = true;
    });
    while (!closed) {
        pump(5);
    }
    closer.join();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(classRegistered());

    // The next open, on this thread, makes a working window again.
    effect = dll->newRecord();
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    ASSERT_NE(editorWindow(), nullptr);
    EXPECT_EQ(dispatch(effect, effClose), 1);
    dll.reset();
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
    EXPECT_FALSE(classRegistered());
}

} // namespace
