// The VST 3 view on Windows under a host of ours, under Wine: its picture,
// its input through SendInput, and its lifetime, removal from another thread
// included.
#include "drawing.h"
#include "editor_picture.h"
#include "editor_window.h"
#include "harness.h"
#include "knob.h"
#include "view_checks.h"
#include "view_host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace view_host;
using thudmore_vst3::kAmount;
using thudmore_vst3::kPower;

// The tests find the view's window, and tell whether its class is registered, by this name.
constexpr const wchar_t* kViewClass = L"ThudmoreView";

HMODULE module() {
    return static_cast<HMODULE>(moduleHandle());
}

// The parent uses the system's STATIC class, so the tests register no class of their own. At 900
// by 900 it has room for the view at scale 2, which is 828 by 810.
HWND makeParent(int x, int y) {
    return CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 900, 900,
                           nullptr, nullptr, nullptr, nullptr);
}

// Looks among the direct children of parent; null means the view has no window there, which the
// tests use as proof of removal.
HWND viewWindow(HWND parent) {
    return FindWindowExW(parent, nullptr, kViewClass, nullptr);
}

// The class is looked up under the module's own handle.
bool classRegistered() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    return GetClassInfoExW(module(), kViewClass, &wc) != 0;
}

// SendInput acts wherever the pointer stands, so it has to be moved first. The pump lets this
// thread, which owns the window, handle the click before the test goes on.
void button(bool down) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &input, sizeof(input));
    pump(60);
}

void keyEvent(WORD vk, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
    pump(30);
}

WORD virtualKey(input_checks::Key key) {
    switch (key) {
    case input_checks::Key::up:
        return VK_UP;
    case input_checks::Key::down:
        return VK_DOWN;
    case input_checks::Key::home:
        return VK_HOME;
    case input_checks::Key::end:
        return VK_END;
    case input_checks::Key::pageDown:
        return VK_NEXT;
    }
    return 0;
}

// One instance's view, attached to a parent window of its own, pumped by
// this thread and driven through SendInput.
struct Shown final : Driver {
    Image capture() override {
        HWND hwnd = viewWindow(parent);
        // The qualifier is needed because this member hides the free function of the same name.
        return hwnd != nullptr ? ::capture(hwnd) : Image();
    }
    Image captureWhen(int x, int y, uint32_t colour) override {
        Image image;
        // Tries up to 100 times, pumping before each capture, so a repaint has its chance to run.
        // The size is checked before the pixel is read. If the colour never comes, the failure is
        // recorded but the last picture is still returned, and the caller goes on.
        for (int i = 0; i < 100; ++i) {
            pump(20);
            image = capture();
            if (image.width > x && image.height > y && image.at(x, y) == colour) {
                return image;
            }
        }
        ADD_FAILURE() << "never showed " << hex(colour) << " at " << x << ", " << y;
        return image;
    }
    void moveTo(int x, int y) override {
        POINT p = {x, y};
        // Callers give the view's own coordinates, while the pointer moves in those of the screen.
        ClientToScreen(viewWindow(parent), &p);
        EXPECT_TRUE(movePointer(p, 30));
    }
    void pressAt(int x, int y) override {
        moveTo(x, y);
        button(true);
        held = true;
    }
    void release() override {
        button(false);
        held = false;
    }
    void settle() override { pump(100); }
    ~Shown() {
        // A failed ASSERT leaves a test in mid-drag. The button state belongs to the whole
        // desktop, so it is let go here before the next test starts.
        if (held) {
            button(false);
        }
    }

    Instance fx;
    Frame frame;
    HWND parent = nullptr;
    // Not released by the destructor: each test ends it itself, through close() or by the same
    // steps written out.
    IPlugView* view = nullptr;
    bool held = false;
};

// The view through SendInput for the checks every per-instance window shares.
struct SendInputView final : input_checks::Driver {
    explicit SendInputView(Shown& s) : shown(s) {}
    void moveTo(int x, int y) override { shown.moveTo(x, y); }
    void press() override {
        button(true);
        shown.held = true;
    }
    void release() override { shown.release(); }
    void wheel(bool up) override {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = MOUSEEVENTF_WHEEL;
        input.mi.mouseData = static_cast<DWORD>(up ? WHEEL_DELTA : -WHEEL_DELTA);
        SendInput(1, &input, sizeof(input));
        pump(30);
    }
    void shift(bool down) override { keyEvent(VK_SHIFT, down); }
    // The host gives the view's window the keyboard focus.
    void focus() override {
        SetForegroundWindow(shown.parent);
        SetFocus(viewWindow(shown.parent));
        pump(30);
    }
    void key(input_checks::Key key) override {
        keyEvent(virtualKey(key), true);
        keyEvent(virtualKey(key), false);
    }
    void settle() override { shown.settle(); }
    std::vector<input_checks::Heard> heard() override { return heardBy(shown.fx.handler); }
    uint32_t amountId() const override { return kAmount; }

    Shown& shown;
};

// Keeps every parent window made through parentAt() and destroys those left over after the test.
// Views are opened and closed by the test body, which has to close them while their Instance and
// Frame still live.
class WinView : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(factory(), nullptr);
        // The brushes, pens and fonts are counted; the ledger's DC calls are
        // the VST 2 editor's, which this window does not make.
        static const bool watched = (watchDrawing(module()), true);
        (void)watched;
    }
    void TearDown() override {
        for (HWND w : parents) {
            // ParentDestroyedFirst has already destroyed its parent by the time this runs.
            if (IsWindow(w)) {
                DestroyWindow(w);
            }
        }
        pump(20);
    }

    HWND parentAt(int x = 40, int y = 30) {
        HWND w = makeParent(x, y);
        parents.push_back(w);
        return w;
    }

    IPlugView* open(Instance& fx, HWND parent, Frame& frame) {
        IPlugView* view = fx.createView();
        if (view == nullptr) {
            return nullptr;
        }
        // The frame is set before attaching, so the view can reach it from the moment it has a
        // window. On any failure the result is null and the view's reference has been given back.
        view->setFrame(&frame);
        if (view->attached(parent, kPlatformTypeHWND) != kResultOk) {
            view->release();
            return nullptr;
        }
        return view;
    }

    std::unique_ptr<Shown> show(int x = 40, int y = 30) {
        auto s = std::make_unique<Shown>();
        s->parent = parentAt(x, y);
        // The view may be null here; each caller asserts it before use.
        s->view = open(s->fx, s->parent, s->frame);
        pump(50);
        return s;
    }

    void close(IPlugView* view) {
        EXPECT_EQ(view->removed(), kResultOk);
        view->setFrame(nullptr);
        // A count of zero shows that nothing, the window included, still holds the view. The frame
        // is unset first because it belongs to the test and may go at any time afterwards.
        EXPECT_EQ(view->release(), 0u);
    }

    std::vector<HWND> parents;
};

TEST_F(WinView, PictureAtAmountsAndPower) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    expectPicturesAtAmountsAndPower(s->fx, *s);
    close(s->view);
    // Read after close(), when every drawing object should be gone. The check on created guards
    // against a count of zero that merely means nothing was watched.
    const Drawing d = drawing();
    EXPECT_EQ(d.liveObjects, 0);
    EXPECT_GT(d.created, 0);
}

TEST_F(WinView, DragAndClickGoThroughTheHost) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    // Waits for the pointer of amount 0.5 to be on screen, the state the shared check starts from.
    s->captureWhen(250, 200, kPointer);
    expectEditsThroughTheHost(s->fx, *s);
    close(s->view);
}

// The wheel, a double-click and keys through SendInput, as in the Linux
// windows (the Shift drag there only: see kChecks); and the keys and wheel a
// host passes to the view.
TEST_F(WinView, WheelDoubleClickAndKeys) {
    expectInputRules<SendInputView, Shown>(
        [&] {
            auto s = show();
            if (s->view != nullptr) {
                s->captureWhen(250, 200, kPointer);
            }
            return s;
        },
        [&](IPlugView* view) { close(view); }, false);
}

TEST_F(WinView, TwoInstancesShowTheirOwn) {
    auto a = show(0, 0), b = show(300, 100);
    ASSERT_NE(a->view, nullptr);
    ASSERT_NE(b->view, nullptr);
    // A second view of a's instance (its own instance stays unused).
    auto a2 = std::make_unique<Shown>();
    a2->parent = parentAt(600, 300);
    // The controller is a's, while the parent and frame are a2's own, so two views of one instance
    // are open together. Each is counted by itself, hence the zero each close() expects.
    a2->view = open(a->fx, a2->parent, a2->frame);
    ASSERT_NE(a2->view, nullptr);
    expectEachShowsItsOwn(a->fx, *a, *a2, b->fx, *b);
    close(a->view);
    close(a2->view);
    close(b->view);
}

TEST_F(WinView, PlatformAndRefusals) {
    Instance fx;
    IPlugView* view = fx.createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(nullptr), kResultTrue);
    EXPECT_EQ(view->canResize(), kResultFalse);
    HWND parent = parentAt();
    // Two different refusals: a sound window under the wrong platform type is a bad argument,
    // while the right type with a handle that is no window is a plain failure. Neither may leave
    // the class registered.
    EXPECT_EQ(view->attached(parent, kPlatformTypeX11EmbedWindowID), kInvalidArgument);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), kPlatformTypeHWND), kResultFalse);
    EXPECT_FALSE(classRegistered());
    ASSERT_EQ(view->attached(parent, kPlatformTypeHWND), kResultOk);
    // A view already attached refuses a second parent and keeps its window, as the checks below
    // show.
    EXPECT_EQ(view->attached(parent, kPlatformTypeHWND), kResultFalse);
    EXPECT_TRUE(classRegistered());
    RECT client = {};
    GetClientRect(viewWindow(parent), &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, editor_layout::kClientWidth);
    EXPECT_EQ(client.bottom, editor_layout::kClientHeight);
    close(view);
    EXPECT_EQ(viewWindow(parent), nullptr);
    EXPECT_FALSE(classRegistered());
}

TEST_F(WinView, ContentScale) {
    Shown s;
    s.view = s.fx.createView();
    ASSERT_NE(s.view, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(s.view->queryInterface(kIPlugViewContentScaleSupportIid.bytes, &obj), kResultOk);
    auto* scaling = static_cast<IPlugViewContentScaleSupport*>(obj);
    // Set before attaching, so the window opens at double size and asks the frame for no resize.
    EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
    s.parent = parentAt();
    s.view->setFrame(&s.frame);
    ASSERT_EQ(s.view->attached(s.parent, kPlatformTypeHWND), kResultOk);
    // Points scale with the window: the button's pixel at 150, 325 is looked for at 300, 650. In
    // the same way the ring's point 75 above the centre 200, 200 becomes 400, 250.
    Image image = s.captureWhen(2 * 150, 2 * 325, kButtonOn);
    EXPECT_EQ(image.width, 828);
    EXPECT_EQ(image.height, 810);
    EXPECT_PIXEL(image, 2 * 200, 2 * 200 - 2 * 75, kRing);
    EXPECT_EQ(scaling->setContentScaleFactor(1.0f), kResultTrue);
    // Exactly one request, from the change back to 1.0 while attached; the frame answers it with
    // onSize, and the next capture sees the smaller window.
    ASSERT_EQ(s.frame.resizes.size(), 1u);
    EXPECT_EQ(s.frame.resizes[0].right, editor_layout::kClientWidth);
    image = s.captureWhen(250, 200, kPointer);
    EXPECT_EQ(image.width, editor_layout::kClientWidth);
    // queryInterface gave this pointer a reference of its own. Were it kept, the release in
    // close() would not reach zero.
    scaling->release();
    close(s.view);
}

// Many views come and go: no window, class or drawing object stays.
TEST_F(WinView, AttachRemoveCyclesLeaveNothing) {
    // One instance and one parent serve all 200 cycles, so anything a view leaves behind would
    // pile up on them.
    Shown s;
    s.parent = parentAt();
    for (int i = 0; i < 200; ++i) {
        IPlugView* view = open(s.fx, s.parent, s.frame);
        ASSERT_NE(view, nullptr) << "cycle " << i;
        s.fx.set(kAmount, (i % 10) / 10.0);
        // Ten of the 200 cycles (0, 20, up to 180) force a paint, so drawing objects are made and
        // given back; the others go without a forced paint.
        if (i % 20 == 0) {
            UpdateWindow(viewWindow(s.parent));
        }
        close(view);
        ASSERT_EQ(viewWindow(s.parent), nullptr) << "cycle " << i;
    }
    pump(50);
    EXPECT_FALSE(classRegistered());
    EXPECT_EQ(drawing().liveObjects, 0);
}

// Removed mid-drag on the window's thread: nothing of the window stays.
TEST_F(WinView, RemoveDuringDragEndsTheGesture) {
    for (bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "from performEdit" : "between messages");
        auto s = show();
        ASSERT_NE(s->view, nullptr);
        s->captureWhen(250, 200, kPointer);
        expectRemovalMidDragEndsTheGesture(s->fx, s->view, *s, fromCallback);
        EXPECT_EQ(viewWindow(s->parent), nullptr);
        // The view was removed during the drag, so close(), which expects a successful removed(),
        // is not used; its other two steps follow here.
        s->view->setFrame(nullptr);
        EXPECT_EQ(s->view->release(), 0u);
    }
}

// Removed on another thread: while the window's thread pumps, that thread
// takes the window down; while it is busy, the window is left inert, and goes
// when that thread pumps again.
TEST_F(WinView, RemoveFromAnotherThread) {
    for (bool pumping : {true, false}) {
        SCOPED_TRACE(pumping ? "window thread pumping" : "window thread busy");
        auto s = show();
        ASSERT_NE(s->view, nullptr);
        s->captureWhen(250, 200, kPointer);
        // done tells the pumping loop when to stop. result is a plain variable, which holds
        // because it is read after the join.
        std::atomic<bool> done{false};
        tresult result = kResultFalse;
        std::thread remover([&] {
            result = s->view->removed();
            done = true;
        });
        // In the pumping case this thread serves messages until removed() returns. Otherwise it
        // goes straight to join() and serves none, so removed() has to return without its help.
        if (pumping) {
            while (!done) {
                pump(10);
            }
        }
        remover.join();
        EXPECT_EQ(result, kResultOk);
        // In the busy case the window may still exist at this point, and this is its first chance
        // to go.
        pump(100);
        EXPECT_EQ(viewWindow(s->parent), nullptr);
        // A value set after removal must find no window to repaint. The empty edit list at the end
        // shows that neither this nor the removal sent the host an edit.
        s->fx.set(kAmount, 0.2);
        pump(50);
        s->view->setFrame(nullptr);
        EXPECT_EQ(s->view->release(), 0u);
        EXPECT_TRUE(s->fx.handler.edits.empty());
    }
}

// The host destroys its window first, mid-drag: the gesture ends then, and
// the remove that follows has nothing left to do.
TEST_F(WinView, ParentDestroyedFirst) {
    auto s = show();
    ASSERT_NE(s->view, nullptr);
    s->captureWhen(250, 200, kPointer);
    s->pressAt(200, 260);
    s->moveTo(200, 250);
    // Destroying a parent destroys its children before the call returns, so the end of the gesture
    // is checked at once, with no pump between.
    DestroyWindow(s->parent);
    EXPECT_EQ(s->fx.handler.count('e', kAmount), 1);
    // The button is still down from pressAt(); letting it go now must add nothing that would
    // unbalance the gesture.
    s->release();
    s->fx.set(kAmount, 0.9);
    s->view->removed();
    s->view->setFrame(nullptr);
    EXPECT_EQ(s->view->release(), 0u);
    EXPECT_TRUE(s->fx.handler.gesturesClosed());
    EXPECT_FALSE(classRegistered());
}

// A copy of the module under another name, loaded as a host loads a second
// plug-in, with a view of one instance attached to `parent`.
struct ModuleCopy {
    explicit ModuleCopy(HWND parent) {
        char folder[MAX_PATH];
        EXPECT_GT(GetTempPathA(MAX_PATH, folder), 0u);
        path = std::string(folder) + "thudmore-view-copy.vst3";
        EXPECT_TRUE(CopyFileA(modulePath(), path.c_str(), FALSE));
        handle = LoadLibraryA(path.c_str());
        if (handle == nullptr || handle == module()) {
            ADD_FAILURE() << "no copy of the module loaded";
            return;
        }
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(handle);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            reinterpret_cast<const char*>(handle) + dos->e_lfanew);
        base = reinterpret_cast<uintptr_t>(handle);
        end = base + nt->OptionalHeader.SizeOfImage;
        EXPECT_TRUE(reinterpret_cast<bool (*)()>(proc("InitDll"))());
        auto* copyFactory = reinterpret_cast<IPluginFactory* (*)()>(proc("GetPluginFactory"))();
        void* obj = nullptr;
        EXPECT_EQ(copyFactory->createInstance(thudmore_vst3::kClassId.bytes,
                                              kIEditControllerIid.bytes, &obj),
                  kResultOk);
        auto* controller = static_cast<IEditController*>(obj);
        view = controller != nullptr ? controller->createView(kEditorViewName) : nullptr;
        EXPECT_NE(view, nullptr);
        EXPECT_EQ(view != nullptr ? view->attached(parent, kPlatformTypeHWND) : kResultFalse,
                  kResultOk);
        child = viewWindow(parent);
        EXPECT_NE(child, nullptr);
    }
    ~ModuleCopy() { DeleteFileA(path.c_str()); }

    void* proc(const char* name) { return reinterpret_cast<void*>(GetProcAddress(handle, name)); }
    // The host's unload, with the view still attached; nothing of the copy
    // may run after.
    void unload() {
        reinterpret_cast<bool (*)()>(proc("ExitDll"))();
        EXPECT_TRUE(FreeLibrary(handle));
        EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
    }

    std::string path;
    HMODULE handle = nullptr;
    uintptr_t base = 0, end = 0;
    IPlugView* view = nullptr;
    HWND child = nullptr;
};

// The host unloads a copy of the module with a view still attached: the
// window left behind runs nothing of the unloaded image, takes messages
// without harm and goes when its thread pumps.
TEST_F(WinView, UnloadWithAViewOpen) {
    ModuleCopy copy(parentAt());
    ASSERT_NE(copy.child, nullptr);
    UpdateWindow(copy.child);
    copy.unload();

    // Each would run the unloaded image's window procedure if it were still set.
    SendMessageW(copy.child, WM_MOUSEMOVE, 0, MAKELPARAM(200, 200));
    SendMessageW(copy.child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 340));
    InvalidateRect(copy.child, nullptr, TRUE);
    pump(100);
    EXPECT_FALSE(IsWindow(copy.child));
}

// Faults raised with the instruction pointer in a range (the freed copy),
// counted as they are raised: Wine swallows a fault inside a window
// procedure it called.
std::atomic<uintptr_t> faultFrom{0}, faultTo{0};
std::atomic<int> faultsInRange{0};
LONG CALLBACK countFault(EXCEPTION_POINTERS* e) {
    const auto at = reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress);
    if (e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && at >= faultFrom &&
        at < faultTo) {
        ++faultsInRange;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The host's lock, which its UI thread's hook waits on for an erase or a
// frame paint of the view's window, and whether the hook has waited.
std::mutex hostLock;
std::atomic<HWND> hookedWindow{nullptr};
std::atomic<bool> hookWaited{false};
LRESULT CALLBACK waitingHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->hwnd == hookedWindow.load() &&
        (sent->message == WM_ERASEBKGND || sent->message == WM_NCPAINT)) {
        hookedWindow = nullptr;
        hookWaited = true;
        std::lock_guard<std::mutex> wait(hostLock);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A host's hook on the UI thread waits on a lock for the erase and the
// frame's paint of the view's window, while another thread holding that lock
// removes the view (or not) and unloads the module: the paint sends neither
// from inside the module (as BeginPaint would), so nothing returns into the
// unloaded image.
TEST_F(WinView, HookWaitingOnAnUnloadingThread) {
    PVOID handler = AddVectoredExceptionHandler(1, countFault);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, waitingHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "removed, then unloaded" : "unloaded with the view attached");
        ModuleCopy copy(parentAt());
        ASSERT_NE(copy.child, nullptr);
        pump(50);
        faultFrom = copy.base;
        faultTo = copy.end;
        std::atomic<bool> painted{false}, unloaded{false};
        std::thread unloader([&] {
            std::lock_guard<std::mutex> held(hostLock);
            for (int i = 0; i < 500 && !hookWaited && !painted; ++i) {
                Sleep(10);
            }
            if (remove) {
                copy.view->removed();
            }
            copy.unload();
            unloaded = true;
        });
        // An erase due, which BeginPaint would send: nothing is sent before
        // the paint.
        InvalidateRect(copy.child, nullptr, TRUE);
        hookWaited = false;
        hookedWindow = copy.child;
        UpdateWindow(copy.child);
        painted = true;
        while (!unloaded) {
            pump(10);
        }
        unloader.join();
        hookedWindow = nullptr;
        pump(100);
        EXPECT_EQ(faultsInRange.load(), 0);
        faultsInRange = 0;
        faultFrom = faultTo = 0;
    }
    UnhookWindowsHookEx(hook);
    RemoveVectoredExceptionHandler(handler);
}

// Rectangles at the ends of int, as on Linux (where UndefinedBehaviorSanitizer
// checks the arithmetic).
TEST_F(WinView, ExtremeRectangles) {
    expectExtremeRectangles();
}

} // namespace
