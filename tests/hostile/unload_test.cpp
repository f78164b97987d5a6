// Unloads a host makes that a careful one would not: two copies of the DLL in
// one process (the plug-in in two scanned folders), one of them freed while
// the other's window is open, and a FreeLibrary with the editor still open.
#include "harness.h"
#include "host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// This thread's editor window whose procedure lies in the image.
HWND windowOf(const Module& dll) {
    for (HWND w : editorWindowsAnywhere()) {
        if (dll.contains(windowProcedure(w)) &&
            GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) {
            return w;
        }
    }
    return nullptr;
}

TEST(HostileUnload, TwoCopiesKeepApartAndOneOutlivesTheOther) {
    auto a = std::make_unique<Module>();
    Module b(copyOfDll("ThudmoreCopy.dll"));
    ASSERT_NE(a->handle(), nullptr);
    ASSERT_NE(b.handle(), nullptr);
    ASSERT_NE(a->handle(), b.handle());
    const Span imageA = a->span();
    AEffect* ea = a->newRecord();
    AEffect* eb = b.newRecord();
    ASSERT_EQ(dispatch(ea, effOpen), 1);
    ASSERT_EQ(dispatch(eb, effOpen), 1);
    HWND wa = windowOf(*a);
    HWND wb = windowOf(b);
    ASSERT_NE(wa, nullptr);
    ASSERT_NE(wb, nullptr) << "copy B's window runs copy A's code";
    EXPECT_NE(wa, wb);
    EXPECT_TRUE(b.contains(classProcedure(wb)));
    EXPECT_EQ(windowsRunning(imageA), 1);
    EXPECT_EQ(windowsRunning(b.span()), 1);

    // Each window moves its own copy's amount and switches its own power.
    ea->setParameter(ea, 0, 0.5f);
    eb->setParameter(eb, 0, 0.5f);
    drag(wb, 20);
    EXPECT_EQ(eb->getParameter(eb, 0), 0.005f * 20.0f + 0.5f);
    EXPECT_EQ(ea->getParameter(ea, 0), 0.5f);
    drag(wa, -20);
    EXPECT_EQ(ea->getParameter(ea, 0), 0.005f * -20.0f + 0.5f);
    EXPECT_EQ(eb->getParameter(eb, 0), 0.005f * 20.0f + 0.5f);
    mouse(wb, WM_LBUTTONDOWN, 200, 340);
    EXPECT_EQ(repaint(wb).at(150, 325), rgb(60, 60, 60)) << "B's power is still on";
    EXPECT_EQ(repaint(wa).at(150, 325), rgb(255, 70, 160)) << "A's power went off";

    // Copy A closed and freed in the proper order; B's window lives on.
    EXPECT_EQ(dispatch(ea, effClose), 1);
    EXPECT_FALSE(IsWindow(wa));
    EXPECT_TRUE(IsWindow(wb));
    a.reset();
    EXPECT_EQ(windowsCallingInto(imageA), 0);
    const Image image = repaint(wb);
    EXPECT_EQ(image.at(0, 0), rgb(15, 15, 15));
    EXPECT_EQ(image.at(150, 325), rgb(60, 60, 60));
    drag(wb, 20);
    EXPECT_EQ(eb->getParameter(eb, 0), 0.005f * 20.0f + (0.005f * 20.0f + 0.5f));
    pump(50);
    EXPECT_EQ(dispatch(eb, effClose), 1);
    EXPECT_FALSE(IsWindow(wb));
    EXPECT_FALSE(classRegistered(b.handle()));
}

// A FreeLibrary with the editor open, its window on this thread or on a
// worker that pumps. The loader lock is held meanwhile; the window is left
// with nothing that calls into the freed image and goes at its thread's next
// messages. A later load of the DLL opens a working window again.
TEST(HostileUnload, FreeLibraryWithTheEditorOpen) {
    for (bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "window on a pumping worker" : "window on this thread");
        auto dll = std::make_unique<Module>();
        const Span image = dll->span();
        AEffect* effect = dll->newRecord();
        auto worker = std::make_unique<HostThread>(HostThread::pumping);
        HWND hwnd = nullptr;
        auto open = [&] {
            EXPECT_EQ(dispatch(effect, effOpen), 1);
            hwnd = editorWindow();
            mouse(hwnd, WM_LBUTTONDOWN, 200, 200); // a drag under way
        };
        if (onWorker) {
            worker->run(open);
        } else {
            open();
        }
        ASSERT_NE(hwnd, nullptr);
        const double ms = millisecondsOf([&] { dll.reset(); });
        std::printf("FreeLibrary with the editor open: %.2f ms\n", ms);
        EXPECT_LT(ms, 100.0);
        EXPECT_EQ(windowsCallingInto(image), 0);
        if (onWorker) {
            worker->run([&] { deliverTo(hwnd); });
        } else {
            deliverTo(hwnd);
        }
        EXPECT_FALSE(IsWindow(hwnd));

        Module again;
        AEffect* next = again.newRecord();
        ASSERT_EQ(dispatch(next, effOpen), 1);
        HWND fresh = editorWindow();
        ASSERT_NE(fresh, nullptr);
        EXPECT_TRUE(again.contains(windowProcedure(fresh)));
        EXPECT_TRUE(again.contains(classProcedure(fresh)));
        next->setParameter(next, 0, 0.5f);
        drag(fresh, 20);
        EXPECT_EQ(next->getParameter(next, 0), 0.005f * 20.0f + 0.5f);
        EXPECT_EQ(dispatch(next, effClose), 1);
        EXPECT_FALSE(classRegistered(again.handle()));
    }
}

// Runs this program again as a child that runs only `test`, with
// THUDMORE_EXIT_CHILD set; its exit code, or none if it did not end in 30 s.
std::optional<DWORD> exitCodeOfChild(const char* test) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=" + test;
    SetEnvironmentVariableA("THUDMORE_EXIT_CHILD", "1");
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA("THUDMORE_EXIT_CHILD", nullptr);
    if (!started) {
        ADD_FAILURE() << "no child: error " << GetLastError();
        return std::nullopt;
    }
    std::optional<DWORD> code;
    if (WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(child.hProcess, &exitCode);
        code = exitCode;
    } else {
        TerminateProcess(child.hProcess, 1);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code;
}

bool inChild() {
    return GetEnvironmentVariableA("THUDMORE_EXIT_CHILD", nullptr, 0) != 0;
}

// The process ends with the editor open on this thread and on a worker that
// never pumps, and the DLL never freed: the detach at process exit must not
// hang the exit or change its code. (A fault there the loader swallows.) The
// test runs itself as that process.
TEST(HostileUnload, ProcessExitWithTheEditorOpen) {
    constexpr UINT kExitCode = 7;
    if (inChild()) {
        auto* dll = new Module(); // never freed
        AEffect* effect = dll->newRecord();
        dispatch(effect, effOpen);
        HostThread* worker = new HostThread(HostThread::silent);
        Module* copy = new Module(copyOfDll("ThudmoreExit.dll"));
        AEffect* other = copy->newRecord();
        worker->run([other] { dispatch(other, effOpen); });
        pump(20);
        ExitProcess(kExitCode);
    }
    const std::optional<DWORD> code = exitCodeOfChild("HostileUnload.ProcessExitWithTheEditorOpen");
    ASSERT_TRUE(code.has_value()) << "the exit hung";
    EXPECT_EQ(*code, kExitCode);
}

// The detach at process exit leaves the window and the class as they were:
// the image stays mapped to the end, and the other threads are gone. The
// child makes the loader's call itself, the entry point with a reserved
// argument that is not null, then looks, and ends without a second detach.
TEST(HostileUnload, DetachAtProcessExitTouchesNothing) {
    enum : UINT { untouched = 7, touched = 8 };
    if (inChild()) {
        auto* dll = new Module(); // never freed
        AEffect* effect = dll->newRecord();
        dispatch(effect, effOpen);
        HWND hwnd = editorWindow();
        const auto* base = reinterpret_cast<const unsigned char*>(dll->handle());
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
        const auto entryPoint =
            reinterpret_cast<EntryPoint>(base + nt->OptionalHeader.AddressOfEntryPoint);
        int atExit = 1;
        entryPoint(dll->handle(), DLL_PROCESS_DETACH, &atExit);
        const bool same = hwnd != nullptr && IsWindow(hwnd) &&
                          dll->contains(windowProcedure(hwnd)) &&
                          dll->contains(classProcedure(hwnd)) && classRegistered(dll->handle());
        TerminateProcess(GetCurrentProcess(), same ? untouched : touched);
    }
    const std::optional<DWORD> code =
        exitCodeOfChild("HostileUnload.DetachAtProcessExitTouchesNothing");
    ASSERT_TRUE(code.has_value()) << "the child hung";
    EXPECT_EQ(*code, DWORD(untouched)) << "the window or the class changed at the detach";
}

} // namespace
