// A host that links nothing the view uses (no cairo, fontconfig or FreeType;
// XCB only for a parent window), loading the module afresh for every view as
// some hosts do, with a run loop of its own.
//
//   vst3_bare_host MODULE cycles N       N rounds of dlopen, ModuleEntry, an
//                                        instance, a view attached, served,
//                                        removed and released, ModuleExit and
//                                        dlclose: the heap and the resident
//                                        size must stay flat
//   vst3_bare_host MODULE unload-attached  the module's exit and dlclose with
//                                        a view still attached: its window,
//                                        its X connection and its run-loop
//                                        registrations must go with the exit,
//                                        and the view, removed and released
//                                        late, must not fault
//
// A MODULE named *.clap is a CLAP file, loaded the same way: clap_entry's
// init, an instance, its window created, parented and served through the
// host's descriptors and timers, destroyed with the instance, deinit and
// dlclose. In unload-attached the host calls deinit and dlclose with the
// window up (a host's fault CLAP forbids): the file stays mapped, and the
// window keeps working and goes with the instance destroyed late.
//
// Exits 0 when all held, 1 with a line on stderr when not.
#include "clap_host.h"
#include "process_usage.h"
#include "vst3.h"
#include "vst3_host.h"
#include "vst3_view.h"

#include <dlfcn.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace vst3;
using vst3_host::HostObject;

int fail(const char* what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

uint64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// The run loop and the frame in one object, as hosts often have them.
class Frame final : public HostObject<IPlugFrame>, public linux_ui::IRunLoop {
  public:
    tresult queryInterface(const TUID iid, void** obj) override {
        *obj = nullptr;
        if (sameUid(iid, kIPlugFrameIid) || sameUid(iid, kFUnknownIid)) {
            *obj = static_cast<IPlugFrame*>(this);
        } else if (sameUid(iid, linux_ui::kIRunLoopIid)) {
            *obj = static_cast<linux_ui::IRunLoop*>(this);
        } else {
            return kNoInterface;
        }
        ++refs;
        return kResultOk;
    }
    uint32_t addRef() override { return ++refs; }
    uint32_t release() override { return --refs; }
    tresult resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }

    tresult registerEventHandler(linux_ui::IEventHandler* handler, int fd) override {
        events.push_back({handler, fd});
        return kResultOk;
    }
    tresult unregisterEventHandler(linux_ui::IEventHandler* handler) override {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].handler == handler) {
                events.erase(events.begin() + static_cast<long>(i));
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }
    tresult registerTimer(linux_ui::ITimerHandler* handler, uint64_t) override {
        timers.push_back(handler);
        return kResultOk;
    }
    tresult unregisterTimer(linux_ui::ITimerHandler* handler) override {
        for (size_t i = 0; i < timers.size(); ++i) {
            if (timers[i] == handler) {
                timers.erase(timers.begin() + static_cast<long>(i));
                return kResultOk;
            }
        }
        return kInvalidArgument;
    }

    // Serves every handler for about `ms` milliseconds; one may unregister
    // itself while called.
    void pump(int ms) {
        const uint64_t end = nowMs() + uint64_t(ms);
        do {
            std::vector<pollfd> fds;
            for (const Event& e : events) {
                fds.push_back({e.fd, POLLIN, 0});
            }
            poll(fds.data(), fds.size(), 5);
            for (size_t i = 0; i < events.size(); ++i) {
                events[i].handler->onFDIsSet(events[i].fd);
            }
            for (size_t i = 0; i < timers.size(); ++i) {
                timers[i]->onTimer();
            }
        } while (nowMs() < end);
    }

    struct Event {
        linux_ui::IEventHandler* handler;
        int fd;
    };
    std::vector<Event> events;
    std::vector<linux_ui::ITimerHandler*> timers;
};

struct Module {
    void* library = nullptr;
    IPluginFactory* factory = nullptr;

    bool load(const char* path) {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
        auto get = reinterpret_cast<IPluginFactory* (*)()>(dlsym(library, "GetPluginFactory"));
        factory = entry != nullptr && get != nullptr && entry(library) ? get() : nullptr;
        return factory != nullptr;
    }
    void unload() {
        if (auto exit = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit"))) {
            exit();
        }
        dlclose(library);
    }
};

// The one class's ID, as the factory gives it.
bool classId(IPluginFactory* factory, char id[16]) {
    PClassInfo info{};
    if (factory->getClassInfo(0, &info) != kResultOk) {
        return false;
    }
    std::memcpy(id, info.cid, 16);
    return true;
}

struct Shown {
    IEditController* controller = nullptr;
    IPlugView* view = nullptr;

    bool open(IPluginFactory* factory, Frame& frame, uint32_t parent) {
        char id[16];
        void* obj = nullptr;
        if (!classId(factory, id) ||
            factory->createInstance(id, kIEditControllerIid.bytes, &obj) != kResultOk) {
            return false;
        }
        controller = static_cast<IEditController*>(obj);
        controller->initialize(nullptr);
        view = controller->createView(kEditorViewName);
        if (view == nullptr) {
            return false;
        }
        view->setFrame(&frame);
        return view->attached(reinterpret_cast<void*>(uintptr_t{parent}),
                              kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    void close() {
        if (view != nullptr) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        if (controller != nullptr) {
            controller->terminate();
            controller->release();
        }
        view = nullptr;
        controller = nullptr;
    }
};

// The host's parent window for the views, and what it holds.
struct Host {
    xcb_connection_t* c = nullptr;
    xcb_window_t parent = 0;

    bool open() {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            return false;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        parent = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 900, 900, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, parent);
        xcb_flush(c);
        return true;
    }
    int children() {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        const int n = tree != nullptr ? xcb_query_tree_children_length(tree) : -1;
        std::free(tree);
        return n;
    }
};

bool cycle(const char* path, Host& host, int i) {
    Module module;
    Frame frame;
    Shown shown;
    bool ok = module.load(path) && shown.open(module.factory, frame, host.parent);
    if (ok) {
        shown.controller->setParamNormalized(0, (i % 11) / 10.0);
        frame.pump(20);
    }
    shown.close();
    ok = ok && frame.events.empty() && frame.timers.empty();
    if (module.library != nullptr) {
        module.unload();
    }
    return ok;
}

// A leak of the size seen (about 1 MB a cycle) passes these bounds within a
// cycle or two; what stays under them over 100 cycles is the allocator's own
// slack.
constexpr long kHeapBound = 256 * 1024;
constexpr long kResidentBound = 8 * 1024 * 1024;

template <typename Cycle> int cycles(const char* path, Host& host, int n, Cycle cycle) {
    // The first rounds settle what the process keeps once: the module, the
    // font cache, the allocator's arenas.
    for (int i = 0; i < 3; ++i) {
        if (!cycle(path, host, i)) {
            return fail("the view did not open and close");
        }
    }
    const size_t heap = heapBytes(), resident = residentBytes();
    for (int i = 0; i < n; ++i) {
        if (!cycle(path, host, i)) {
            return fail("the view did not open and close");
        }
    }
    const long heapGrowth = long(heapBytes()) - long(heap);
    const long residentGrowth = long(residentBytes()) - long(resident);
    std::printf("%d cycles: heap %+ld bytes, resident %+ld bytes\n", n, heapGrowth, residentGrowth);
    if (heapGrowth > kHeapBound) {
        return fail("the heap grew over the cycles");
    }
    if (residentGrowth > kResidentBound) {
        return fail("the resident size grew over the cycles");
    }
    return 0;
}

int unloadAttached(const char* path, Host& host) {
    if (!cycle(path, host, 0)) {
        return fail("the view did not open and close");
    }
    const int files = openFiles();
    Module module;
    Frame frame;
    Shown shown;
    if (!module.load(path) || !shown.open(module.factory, frame, host.parent)) {
        return fail("the view did not open");
    }
    frame.pump(50);
    if (host.children() != 1 || openFiles() != files + 1) {
        return fail("the view made no window on a connection of its own");
    }
    module.unload();
    int failed = 0;
    // The server reads what the view's connection sent before it went, the
    // window's destruction, in its own time after this connection's query.
    for (const uint64_t end = nowMs() + 2000; host.children() != 0 && nowMs() < end;) {
        usleep(1000);
    }
    if (host.children() != 0) {
        failed = fail("the view's window outlived the module's exit");
    }
    if (openFiles() != files) {
        failed = fail("the view's X connection outlived the module's exit");
    }
    if (!frame.events.empty() || !frame.timers.empty()) {
        failed = fail("the view stayed in the run loop after the module's exit");
    }
    // What the host still holds is inert, and goes when it lets go.
    frame.pump(50);
    shown.controller->setParamNormalized(0, 0.9);
    shown.close();
    return failed;
}

// --- CLAP ---------------------------------------------------------------------

struct ClapModule {
    void* library = nullptr;
    const clap::clap_plugin_entry* entry = nullptr;
    const clap::clap_plugin_factory* factory = nullptr;

    bool load(const char* path) {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        entry = static_cast<const clap::clap_plugin_entry*>(dlsym(library, "clap_entry"));
        if (entry == nullptr || !entry->init(path)) {
            entry = nullptr;
            return false;
        }
        factory = static_cast<const clap::clap_plugin_factory*>(
            entry->get_factory(clap::kPluginFactoryId));
        return factory != nullptr;
    }
    void unload() {
        if (entry != nullptr) {
            entry->deinit();
        }
        dlclose(library);
    }
};

struct ClapShown {
    clap_host_side::TestHost host;
    const clap::clap_plugin* plugin = nullptr;
    const clap::clap_plugin_gui* gui = nullptr;

    template <typename Ext> const Ext* ext(const char* id) {
        return static_cast<const Ext*>(plugin->get_extension(plugin, id));
    }
    bool open(const clap::clap_plugin_factory* factory, uint32_t parent) {
        plugin = factory->create_plugin(factory, &host.host, "orvelle.thudmore");
        if (plugin == nullptr || !plugin->init(plugin)) {
            return false;
        }
        gui = ext<clap::clap_plugin_gui>(clap::kExtGui);
        clap::clap_window window{clap::kWindowApiX11, {nullptr}};
        window.x11 = parent;
        return gui != nullptr && gui->create(plugin, clap::kWindowApiX11, false) &&
               gui->set_parent(plugin, &window) && gui->show(plugin);
    }
    // The host's loop for about `ms` milliseconds: descriptors, then timers.
    void pump(int ms) {
        const auto* timer = ext<clap::clap_plugin_timer_support>(clap::kExtTimerSupport);
        const uint64_t end = nowMs() + uint64_t(ms);
        do {
            host.serveFds(plugin, 5);
            const std::vector<clap_host_side::TestHost::Timer> timers = host.timers;
            for (const auto& t : timers) {
                timer->on_timer(plugin, t.id);
            }
        } while (nowMs() < end);
    }
    void setAmount(double v) {
        clap_host_side::InEvents in;
        in.add(0, 0, v);
        clap_host_side::OutEvents out;
        ext<clap::clap_plugin_params>(clap::kExtParams)->flush(plugin, &in.list, &out.list);
    }
    void close() {
        if (plugin != nullptr) {
            if (gui != nullptr) {
                gui->destroy(plugin);
            }
            plugin->destroy(plugin);
        }
        plugin = nullptr;
        gui = nullptr;
    }
};

bool clapCycle(const char* path, Host& host, int i) {
    ClapModule module;
    ClapShown shown;
    bool ok = module.load(path) && shown.open(module.factory, host.parent);
    if (ok) {
        shown.setAmount((i % 11) / 10.0);
        shown.pump(20);
    }
    shown.close();
    ok = ok && shown.host.fds.empty() && shown.host.timers.empty();
    if (module.library != nullptr) {
        module.unload();
    }
    return ok;
}

int clapUnloadAttached(const char* path, Host& host) {
    if (!clapCycle(path, host, 0)) {
        return fail("the window did not open and close");
    }
    const int files = openFiles();
    ClapModule module;
    ClapShown shown;
    if (!module.load(path) || !shown.open(module.factory, host.parent)) {
        return fail("the window did not open");
    }
    shown.pump(50);
    if (host.children() != 1 || openFiles() != files + 1) {
        return fail("the window is not on a connection of its own");
    }
    module.unload();
    shown.setAmount(0.9);
    shown.pump(50);
    int failed = 0;
    if (host.children() != 1) {
        failed = fail("the window went with deinit, before its instance");
    }
    shown.close();
    for (const uint64_t end = nowMs() + 2000; host.children() != 0 && nowMs() < end;) {
        usleep(1000);
    }
    if (host.children() != 0 || openFiles() != files) {
        failed = fail("the window or its X connection outlived its instance");
    }
    if (!shown.host.fds.empty() || !shown.host.timers.empty()) {
        failed = fail("the window stayed in the host's loop after its instance");
    }
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    const bool isCycles = argc == 4 && std::strcmp(argv[2], "cycles") == 0;
    const bool isUnload = argc == 3 && std::strcmp(argv[2], "unload-attached") == 0;
    if (!isCycles && !isUnload) {
        std::fprintf(stderr, "usage: %s MODULE cycles N | MODULE unload-attached\n", argv[0]);
        return 2;
    }
    Host host;
    if (!host.open()) {
        return fail("no X server");
    }
    const size_t length = std::strlen(argv[1]);
    const bool isClap = length > 5 && std::strcmp(argv[1] + length - 5, ".clap") == 0;
    int result = 0;
    if (isCycles) {
        result = isClap ? cycles(argv[1], host, std::atoi(argv[3]), clapCycle)
                        : cycles(argv[1], host, std::atoi(argv[3]), cycle);
    } else {
        result = isClap ? clapUnloadAttached(argv[1], host) : unloadAttached(argv[1], host);
    }
    xcb_disconnect(host.c);
    return result;
}
