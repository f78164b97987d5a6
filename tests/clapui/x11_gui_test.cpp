// The CLAP window on Linux under a host of ours on an Xvfb display of its
// own: its picture, its input through the X server (XTest) reaching the host
// as gestures in the output events, and its lifetime. The host serves the
// window's descriptor and timer from its own loop, as CLAP hosts do.
#include "clap.h"
#include "clap_host.h"
#include "editor_picture.h"
#include "gui_checks.h"
#include "knob.h"
#include "ui_host.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using namespace clap;
using namespace clap_host_side;
using namespace clap_gui_checks;

const clap_plugin_factory* factory() {
    static const clap_plugin_factory* f = [] {
        void* file = dlopen(THUDMORE_CLAP_FILE, RTLD_NOW | RTLD_LOCAL);
        const auto* entry = file != nullptr
                                ? static_cast<const clap_plugin_entry*>(dlsym(file, "clap_entry"))
                                : nullptr;
        if (entry == nullptr || !entry->init(THUDMORE_CLAP_FILE)) {
            return static_cast<const clap_plugin_factory*>(nullptr);
        }
        return static_cast<const clap_plugin_factory*>(entry->get_factory(kPluginFactoryId));
    }();
    return f;
}

uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// One instance with its window on a parent of its own, served by the host's
// loop and driven through XTest.
struct Shown : Instance {
    Shown(Display* d, Window p) : Instance(factory()), display(d), parent(p) {}

    bool open(double scale = 0.0) {
        clap_window w{kWindowApiX11, {nullptr}};
        w.x11 = parent;
        return openOn(w, scale);
    }

    // The host's loop for about `ms` milliseconds: descriptors, then timers due.
    void pump(int ms) {
        const uint64_t end = nowMs() + static_cast<uint64_t>(ms);
        do {
            host.serveFds(plugin, 5);
            fireTimers(nowMs());
        } while (nowMs() < end);
    }

    Window child() {
        const std::vector<Window> kids = children(display, parent);
        return kids.empty() ? 0 : kids[0];
    }
    Image capture() {
        const Window c = child();
        return c == 0 ? Image() : captureWindow(display, c);
    }
    Image captureWhen(int x, int y, uint32_t colour) {
        Image image;
        for (int i = 0; i < 150; ++i) {
            pump(20);
            image = capture();
            if (image.width > x && image.height > y && image.at(x, y) == colour) {
                return image;
            }
        }
        ADD_FAILURE() << "never showed " << hex(colour) << " at " << x << ", " << y;
        return image;
    }
    void pressAt(int x, int y) {
        moveTo(x, y);
        pump(50);
        pointerButton(display, true);
        pump(20);
    }
    void moveTo(int x, int y, int ms = 5) {
        pointerTo(display, parent, x, y);
        pump(ms);
    }
    // One of many moves in a row: each still reaches the window.
    void sweepTo(int x, int y) { moveTo(x, y, 1); }
    void release() {
        pointerButton(display, false);
        pump(100);
    }

    Display* display;
    Window parent;
};

class ClapX11Gui : public ::testing::Test {
  protected:
    void SetUp() override {
        XSetErrorHandler(hostErrorHandler());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_NE(factory(), nullptr);
        errorsBefore = xErrors();
    }
    void TearDown() override {
        for (Window w : parents) {
            XDestroyWindow(display, w);
        }
        XCloseDisplay(display);
    }

    Window makeParent(int x = 40, int y = 30) {
        Window w =
            XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 900, 900, 0, 0, 0);
        XMapWindow(display, w);
        XSync(display, False);
        parents.push_back(w);
        return w;
    }

    // A new instance's window on a new parent, its first picture (0.5, on) up.
    std::unique_ptr<Shown> show(int x = 40, int y = 30) {
        auto s = std::make_unique<Shown>(display, makeParent(x, y));
        if (s->plugin == nullptr || !s->open()) {
            ADD_FAILURE() << "no window";
            return nullptr;
        }
        s->captureWhen(250, 200, kPointer);
        return s;
    }

    Display* display = nullptr;
    std::vector<Window> parents;
    int errorsBefore = 0;
};

// The picture at the amounts the host sets, drawn from the timer (gui_checks.h).
TEST_F(ClapX11Gui, PictureAtAmountsAndPower) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    expectPicturesAtAmountsAndPower(*s);
    EXPECT_TRUE(s->unsent.empty()); // the host's own changes are not sent back
    s->close();
}

// A drag and a click, held at once and sent as gestures (gui_checks.h).
TEST_F(ClapX11Gui, DragAndClickHoldAtOnceAndReachTheHost) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    expectEditsHeldAndSent(*s);
    s->close();
}

// Edits a host leaves unsent fold to one gesture a parameter (gui_checks.h).
TEST_F(ClapX11Gui, LongGestureUnsentFoldsToItsLastValue) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    expectLongGestureFolded(*s);
    s->close();
}

// While the host processes, the edits go out with the next block, and no
// flush is asked for.
TEST_F(ClapX11Gui, EditsGoOutWithTheNextBlockWhileProcessing) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->plugin->activate(s->plugin, 48000.0, 1, 64));
    ASSERT_TRUE(s->plugin->start_processing(s->plugin));
    s->pressAt(200, 340);
    s->release();
    EXPECT_EQ(s->host.flushRequests.load(), 0);
    float l[64] = {}, r[64] = {};
    float* ins[2] = {l, r};
    clap_audio_buffer bus{ins, nullptr, 2, 0, 0};
    InEvents none;
    OutEvents out;
    clap_process data{};
    data.frames_count = 64;
    data.audio_inputs = &bus;
    data.audio_outputs = &bus;
    data.audio_inputs_count = data.audio_outputs_count = 1;
    data.in_events = &none.list;
    data.out_events = &out.list;
    s->plugin->process(s->plugin, &data);
    EXPECT_TRUE(oneGesture(out.sent, 1));
    // A host whose list is full takes them on a later block.
    s->pressAt(200, 340);
    s->release();
    OutEvents full;
    full.room = 1;
    data.out_events = &full.list;
    s->plugin->process(s->plugin, &data);
    s->plugin->process(s->plugin, &data);
    full.room = 100;
    s->plugin->process(s->plugin, &data);
    EXPECT_TRUE(oneGesture(full.sent, 1));
    s->plugin->stop_processing(s->plugin);
    s->plugin->deactivate(s->plugin);
    s->close();
}

// A value the audio thread sets is drawn from the host's timer.
TEST_F(ClapX11Gui, ValueFromTheAudioThreadIsDrawn) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->plugin->activate(s->plugin, 48000.0, 1, 64));
    std::thread audio([&] {
        InEvents in;
        in.add(0, 0, 1.0);
        OutEvents out;
        clap_process data{};
        data.in_events = &in.list;
        data.out_events = &out.list;
        s->plugin->process(s->plugin, &data);
    });
    audio.join();
    expectPointerLine(s->captureWhen(165, 235, kPointer), kPointerEnds[4]);
    s->plugin->deactivate(s->plugin);
    s->close();
}

// Two instances' windows at once, each showing its own values.
TEST_F(ClapX11Gui, TwoInstancesShowTheirOwn) {
    auto a = show(0, 0), b = show(950, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->set(0, 0.0);
    b->set(0, 1.0);
    b->set(1, 0.0);
    expectPointerLine(a->captureWhen(165, 165, kPointer), kPointerEnds[0]);
    const Image imageB = b->captureWhen(165, 235, kPointerDimmed);
    expectPointerLine(imageB, kPointerEnds[4], kPointerDimmed);
    expectButton(imageB, kButtonOff);
    expectButton(a->capture(), kButtonOn);
    a->close();
    b->close();
}

// The content scale: the size, the window and the picture, as in the VST 3 view.
TEST_F(ClapX11Gui, ContentScale) {
    Shown s(display, makeParent());
    ASSERT_TRUE(s.open(2.0));
    Image image = s.captureWhen(2 * 250 + 1, 2 * 200, kPointer);
    EXPECT_EQ(image.width, 828);
    EXPECT_EQ(image.height, 810);
    EXPECT_PIXEL(image, 2 * 150, 2 * 325, kButtonOn);
    // A change while shown asks the host for the new size.
    EXPECT_TRUE(s.gui->set_scale(s.plugin, 1.5));
    EXPECT_EQ(s.host.resizeRequests.load(), 1);
    image = s.captureWhen(300, 488, kButtonOn);
    EXPECT_EQ(image.width, 621);
    s.close();
}

// What a host may ask around the window: a parent that is no window, a
// second parent, and a host without the descriptor support.
TEST_F(ClapX11Gui, RefusalsLeaveNothing) {
    Shown s(display, makeParent());
    const int files = openFiles();
    s.host.offerTimers = false;
    EXPECT_FALSE(s.gui->create(s.plugin, kWindowApiX11, false));
    s.host.offerTimers = true;
    ASSERT_TRUE(s.gui->create(s.plugin, kWindowApiX11, false));
    clap_window w{kWindowApiX11, {nullptr}};
    w.x11 = 0x7FFFFFF;
    EXPECT_FALSE(s.gui->set_parent(s.plugin, &w));
    EXPECT_EQ(openFiles(), files);
    EXPECT_TRUE(s.host.fds.empty() && s.host.timers.empty());
    w.x11 = s.parent;
    ASSERT_TRUE(s.gui->set_parent(s.plugin, &w));
    EXPECT_FALSE(s.gui->set_parent(s.plugin, &w));
    EXPECT_EQ(children(display, s.parent).size(), 1u);
    s.close();
    XSync(display, False);
    EXPECT_TRUE(children(display, s.parent).empty());
    EXPECT_EQ(openFiles(), files);
}

// Many windows come and go; each leaves no window, descriptor, registration
// or memory (the heap flat here, and the asan build's leak check at exit);
// the host's X error handler stays the process's.
TEST_F(ClapX11Gui, CyclesLeaveNothing) {
    Shown s(display, makeParent());
    // The first window loads what stays loaded (fonts, cairo's caches).
    ASSERT_TRUE(s.open());
    s.pump(50);
    s.close();
    const int files = openFiles();
    const size_t heap = mallinfo2().uordblks;
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(s.open()) << "cycle " << i;
        s.set(0, (i % 10) / 10.0);
        s.pump(i % 20 == 0 ? 20 : 0);
        s.close();
    }
    XSync(display, False);
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap);
    std::printf("%d window cycles: heap grew by %ld bytes, descriptors %d -> %d\n", kCycles, grown,
                files, openFiles());
    EXPECT_LT(grown, 64 * 1024);
    EXPECT_TRUE(children(display, s.parent).empty());
    EXPECT_EQ(openFiles(), files);
    EXPECT_TRUE(s.host.fds.empty() && s.host.timers.empty());
    EXPECT_EQ(s.host.fdRegistrations, kCycles + 1);
    EXPECT_EQ(xErrors(), errorsBefore);
    XErrorHandler handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(handler);
    EXPECT_EQ(handler, hostErrorHandler());
}

// Destroyed mid-drag, between events or from inside the host's flush
// request: the gesture ends, and the release that comes later reaches no one.
TEST_F(ClapX11Gui, DestroyDuringDragEndsTheGesture) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    s->pressAt(200, 260);
    s->moveTo(200, 250);
    s->pump(50);
    s->close();
    s->release();
    const std::vector<OutEvents::Sent> sent = s->flushed();
    EXPECT_TRUE(oneGesture(sent, 0));
    EXPECT_TRUE(s->host.fds.empty() && s->host.timers.empty());
    EXPECT_TRUE(children(display, s->parent).empty());
    EXPECT_TRUE(s->flushed().empty());
}

// The plug-in destroyed with its window up and mid-drag: all of it goes.
TEST_F(ClapX11Gui, PluginDestroyedWithTheWindowUp) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    s->pressAt(200, 260);
    s->moveTo(200, 240);
    s->pump(50);
    s->plugin->destroy(s->plugin);
    s->plugin = nullptr;
    pointerButton(display, false);
    XSync(display, False);
    EXPECT_TRUE(children(display, s->parent).empty());
    EXPECT_TRUE(s->host.fds.empty() && s->host.timers.empty());
}

// The host destroys the parent first, mid-drag: the gesture ends then, and
// the destroy that follows asks nothing of the gone window.
TEST_F(ClapX11Gui, ParentDestroyedFirst) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    s->pressAt(200, 260);
    XDestroyWindow(display, s->parent);
    parents.clear();
    XSync(display, False);
    s->pump(100);
    pointerButton(display, false);
    s->set(0, 0.9);
    s->pump(50);
    s->close();
    // The set's own flush took what the window had sent by then.
    std::vector<OutEvents::Sent> sent = s->unsent;
    for (const OutEvents::Sent& e : s->flushed()) {
        sent.push_back(e);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.front().type, kEventParamGestureBegin);
    EXPECT_EQ(sent.back().type, kEventParamGestureEnd);
    EXPECT_EQ(xErrors(), errorsBefore);
}

// The server drops the window's connection: the window goes inert, its
// descriptor is no longer watched, and it is destroyed as usual.
TEST_F(ClapX11Gui, LostConnectionMakesTheWindowInert) {
    auto s = show();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->host.fds.size(), 1u);
    XKillClient(display, s->child());
    XSync(display, False);
    s->pump(200);
    EXPECT_TRUE(s->host.fds.empty());
    s->set(0, 0.1);
    s->pump(50);
    s->close();
    EXPECT_TRUE(s->host.timers.empty());
}

} // namespace
