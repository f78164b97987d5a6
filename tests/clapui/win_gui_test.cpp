// The CLAP window on Windows under a host of ours, under Wine: its picture,
// its input through SendInput reaching the host as gestures, and its
// lifetime, the drawing objects it makes counted through its imports.
#include "clap.h"
#include "clap_host.h"
#include "drawing.h"
#include "editor_picture.h"
#include "editor_window.h"
#include "gui_checks.h"
#include "harness.h"
#include "knob.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <thread>

namespace {

using namespace clap;
using namespace clap_host_side;
using namespace clap_gui_checks;

constexpr const wchar_t* kViewClass = L"ThudmoreView";

// The function-local static loads the module on the first call and it is not freed here, so the
// handle stays good for later class lookups and for the drawing counters.
HMODULE file() {
    static HMODULE f = LoadLibraryA(THUDMORE_CLAP_FILE);
    return f;
}

// The plug-in's entry is initialised once per process, on the first call. A failure is cached as
// null too, so every later test then stops at the assertion in SetUp.
const clap_plugin_factory* factory() {
    static const clap_plugin_factory* f = [] {
        const auto* entry =
            file() != nullptr
                ? reinterpret_cast<const clap_plugin_entry*>(GetProcAddress(file(), "clap_entry"))
                : nullptr;
        if (entry == nullptr || !entry->init(THUDMORE_CLAP_FILE)) {
            return static_cast<const clap_plugin_factory*>(nullptr);
        }
        return static_cast<const clap_plugin_factory*>(entry->get_factory(kPluginFactoryId));
    }();
    return f;
}

// Finds only a direct child of the parent, and gives null once the view or the parent itself is
// destroyed. A null parent would search the top-level windows instead.
HWND windowIn(HWND parent) {
    return FindWindowExW(parent, nullptr, kViewClass, nullptr);
}

// Window classes are looked up per module, so the plug-in's handle is passed, not the test
// program's.
bool classRegistered() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    return GetClassInfoExW(file(), kViewClass, &wc) != 0;
}

// SendInput acts on the system's pointer, so the button lands wherever the last move left it. The
// event arrives through the message queue, and the pump gives it time to be dispatched.
void button(bool down) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &input, sizeof(input));
    pump(60);
}

struct Shown : Instance {
    explicit Shown(HWND p) : Instance(factory()), parent(p) {}
    // Button state belongs to the whole desktop: a test that ends early between press and release
    // would leave it down for the next one.
    ~Shown() {
        if (held) {
            button(false);
        }
    }

    bool open(double scale = 0.0) {
        clap_window w{kWindowApiWin32, {nullptr}};
        w.win32 = parent;
        return openOn(w, scale);
    }

    // Messages, and the host's timers as they fall due.
    void serve(int ms) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
        do {
            pump(5);
            fireTimers(GetTickCount64());
        } while (GetTickCount64() < end);
    }

    // Without a window the image is empty, which captureWhen's size test turns away. The :: picks
    // the free function; the bare name would find this member.
    Image capture() {
        HWND hwnd = windowIn(parent);
        return hwnd != nullptr ? ::capture(hwnd) : Image();
    }
    // Polls for one pixel as the sign that a picture is up: at most 100 rounds of about 20 ms, so
    // some two seconds. The size is tested before the pixel is read. A timeout records a failure
    // and still returns the last image.
    Image captureWhen(int x, int y, uint32_t colour) {
        Image image;
        for (int i = 0; i < 100; ++i) {
            serve(20);
            image = capture();
            if (image.width > x && image.height > y && image.at(x, y) == colour) {
                return image;
            }
        }
        ADD_FAILURE() << "never showed " << hex(colour) << " at " << x << ", " << y;
        return image;
    }
    // Takes client coordinates of the plug-in's window, which must exist, and turns them into
    // screen coordinates for the pointer.
    void moveTo(int x, int y, DWORD ms = 30) {
        POINT p = {x, y};
        ClientToScreen(windowIn(parent), &p);
        EXPECT_TRUE(movePointer(p, ms));
    }
    // One of many moves in a row: each still reaches the window.
    void sweepTo(int x, int y) { moveTo(x, y, 5); }
    void pressAt(int x, int y) {
        moveTo(x, y);
        button(true);
        held = true;
    }
    void release() {
        button(false);
        held = false;
    }

    HWND parent;
    bool held = false;
};

class ClapWinGui : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(factory(), nullptr);
        // The static makes this run once per process, matching the module's single load. It must
        // follow the factory check, which proves that the file loaded.
        static const bool watched = (watchDrawing(file()), true);
        (void)watched;
    }
    void TearDown() override {
        for (HWND w : parents) {
            // A test may have destroyed its parent already.
            if (IsWindow(w)) {
                DestroyWindow(w);
            }
        }
        pump(20);
    }
    // The window is visible so that real pointer input can hit it, and 900 by 900 leaves room for
    // the view at scale 2, which is 828 by 810.
    HWND parentAt(int x = 40, int y = 30) {
        HWND w = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 900,
                                 900, nullptr, nullptr, nullptr, nullptr);
        parents.push_back(w);
        return w;
    }
    std::unique_ptr<Shown> show(int x = 40, int y = 30) {
        auto s = std::make_unique<Shown>(parentAt(x, y));
        if (s->plugin == nullptr || !s->open()) {
            ADD_FAILURE() << "no window";
            return nullptr;
        }
        // Waits for the first picture, so input sent by the test meets a window that has already
        // drawn.
        s->captureWhen(250, 200, kPointer);
        return s;
    }
    std::vector<HWND> parents;
};

TEST_F(ClapWinGui, PictureAtAmountsAndPower) {
    {
        auto s = show();
        ASSERT_NE(s, nullptr);
        expectPicturesAtAmountsAndPower(*s);
        s->close();
    }
    // Counted after the inner scope has destroyed the instance as well as its window. The created
    // count shows that the watch worked; without it, zero live objects could mean that nothing was
    // counted.
    const Drawing d = drawing();
    EXPECT_EQ(d.liveObjects, 0);
    EXPECT_GT(d.created, 0);
}

TEST_F(ClapWinGui, DragAndClickHoldAtOnceAndReachTheHost) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    expectEditsHeldAndSent(*s);
    s->close();
}

// Edits a host leaves unsent fold to one gesture a parameter (gui_checks.h).
TEST_F(ClapWinGui, LongGestureUnsentFoldsToItsLastValue) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    expectLongGestureFolded(*s);
    s->close();
}

TEST_F(ClapWinGui, ApiSizeAndScale) {
    Shown s(parentAt());
    EXPECT_TRUE(s.gui->is_api_supported(s.plugin, kWindowApiWin32, false));
    EXPECT_FALSE(s.gui->is_api_supported(s.plugin, kWindowApiWin32, true));
    EXPECT_FALSE(s.gui->is_api_supported(s.plugin, kWindowApiX11, false));
    // The class is expected to live only as long as a window does: absent here, present after
    // open, absent again after close.
    EXPECT_FALSE(classRegistered());
    ASSERT_TRUE(s.open(2.0));
    EXPECT_TRUE(classRegistered());
    Image image = s.captureWhen(2 * 150, 2 * 325, kButtonOn);
    // Twice 414 by 405; the button pixel above is likewise the point 150, 325 doubled.
    EXPECT_EQ(image.width, 828);
    EXPECT_EQ(image.height, 810);
    EXPECT_TRUE(s.gui->set_scale(s.plugin, 1.0));
    EXPECT_EQ(s.host.resizeRequests.load(), 1);
    RECT client = {};
    GetClientRect(windowIn(s.parent), &client);
    EXPECT_EQ(client.right, editor_layout::kClientWidth);
    EXPECT_EQ(client.bottom, editor_layout::kClientHeight);
    LONG_PTR style = GetWindowLongPtrW(windowIn(s.parent), GWL_STYLE);
    EXPECT_TRUE((style & WS_CHILD) != 0); // embedded, not floating
    s.close();
    EXPECT_EQ(windowIn(s.parent), nullptr);
    EXPECT_FALSE(classRegistered());
    EXPECT_TRUE(s.host.timers.empty());
}

// Many windows come and go: no window, class, timer or drawing object stays.
TEST_F(ClapWinGui, CyclesLeaveNothing) {
    Shown s(parentAt());
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(s.open()) << "cycle " << i;
        s.set(0, (i % 10) / 10.0);
        // Cycles 0, 20 and so on up to 180 paint at once, so both painted windows and ones closed
        // straight after opening are covered.
        if (i % 20 == 0) {
            UpdateWindow(windowIn(s.parent));
        }
        s.close();
        ASSERT_EQ(windowIn(s.parent), nullptr) << "cycle " << i;
    }
    pump(50);
    // Here the instance is still alive, so closing the window alone must have freed the objects.
    const Drawing d = drawing();
    std::printf("%d window cycles: %lld drawing objects live, %zu timers registered\n", kCycles,
                static_cast<long long>(d.liveObjects), s.host.timers.size());
    EXPECT_FALSE(classRegistered());
    EXPECT_EQ(d.liveObjects, 0);
    EXPECT_TRUE(s.host.timers.empty());
    // One registration per open: the empty timer list means that timers were removed, not that
    // none were made.
    EXPECT_EQ(s.host.timerRegistrations, kCycles);
}

// Destroyed mid-drag, and the plug-in destroyed with its window up: the
// gesture ends, and nothing of the window stays.
TEST_F(ClapWinGui, DestroyDuringDragEndsTheGesture) {
    for (bool wholePlugin : {false, true}) {
        SCOPED_TRACE(wholePlugin ? "plug-in destroyed" : "window destroyed");
        auto s = show();
        ASSERT_NE(s, nullptr);
        s->pressAt(200, 260);
        s->moveTo(200, 250);
        s->serve(50);
        if (wholePlugin) {
            s->plugin->destroy(s->plugin);
            // Keeps the destroyed plug-in from being used again when the instance goes.
            s->plugin = nullptr;
        } else {
            s->close();
            EXPECT_TRUE(oneGesture(s->flushed(), 0));
        }
        // Comes after the window is gone, so the button-up has no view to reach; it also clears
        // the held flag.
        s->release();
        EXPECT_EQ(windowIn(s->parent), nullptr);
        EXPECT_TRUE(s->host.timers.empty());
    }
    EXPECT_FALSE(classRegistered());
}

// The host destroys its window first, mid-drag: the gesture ends then.
TEST_F(ClapWinGui, ParentDestroyedFirst) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    s->pressAt(200, 260);
    s->moveTo(200, 250);
    // Destroys the child view too before returning, with the button still down.
    DestroyWindow(s->parent);
    s->release();
    // Read before close, so the gesture's end must come from the window's destruction and not from
    // close.
    const std::vector<OutEvents::Sent> sent = s->flushed();
    EXPECT_TRUE(oneGesture(sent, 0));
    s->close();
    EXPECT_FALSE(classRegistered());
}

} // namespace
