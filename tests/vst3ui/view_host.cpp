/*
 * Loads the plug-in module and plays the host's part for the view tests. Creating an Instance
 * calls factory(), which initialises the module through entry points looked up by name in the
 * handle from moduleHandle(); both results are kept for the whole program. The controller then
 * reports edits to the instance's Handler, whose list the tests query afterwards. A view gets its
 * Frame, which notes resize requests and, outside Windows, can hand out a RunLoop that calls
 * handlers only while pump() runs.
 */
#include "view_host.h"

#include <cmath>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <time.h>
#endif

namespace view_host {

namespace {

// Null both when the module did not load and when it exports no such name, so callers need one
// check.
template <typename T> T* entry(const char* name) {
    void* module = moduleHandle();
#ifdef _WIN32
    return module != nullptr ? reinterpret_cast<T*>(reinterpret_cast<void*>(
                                   GetProcAddress(static_cast<HMODULE>(module), name)))
                             : nullptr;
#else
    return module != nullptr ? reinterpret_cast<T*>(dlsym(module, name)) : nullptr;
#endif
}

// A null iid matches nothing, so the queryInterface methods answer it with kNoInterface.
bool askedFor(const TUID iid, const Uid& own) {
    return iid != nullptr && (sameUid(iid, kFUnknownIid) || sameUid(iid, own));
}

} // namespace

const char* modulePath() {
    return THUDMORE_VST3_MODULE;
}

void* moduleHandle() {
#ifdef _WIN32
    static void* module = LoadLibraryA(THUDMORE_VST3_MODULE);
#else
    static void* module = dlopen(THUDMORE_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
#endif
    return module;
}

IPluginFactory* factory() {
    // Runs once, so the module's init is called at most once and before GetPluginFactory. A
    // failure is kept too: later calls return null without a retry.
    static IPluginFactory* made = [] {
#ifdef _WIN32
        auto* init = entry<bool()>("InitDll");
        if (init == nullptr || !init()) {
            return static_cast<IPluginFactory*>(nullptr);
        }
#else
        auto* init = entry<bool(void*)>("ModuleEntry");
        if (init == nullptr || !init(nullptr)) {
            return static_cast<IPluginFactory*>(nullptr);
        }
#endif
        auto* get = entry<IPluginFactory*()>("GetPluginFactory");
        return get != nullptr ? get() : nullptr;
    }();
    return made;
}

tresult Handler::queryInterface(const TUID iid, void** obj) {
    *obj = askedFor(iid, kIComponentHandlerIid) ? this : nullptr;
    if (*obj == nullptr) {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

tresult Handler::beginEdit(ParamID id) {
    edits.push_back({'b', id, 0.0});
    return kResultOk;
}

tresult Handler::performEdit(ParamID id, ParamValue value) {
    // Recorded before the echo and the callback, so an onPerform that reads the list already finds
    // this edit, and the controller already has the value if echo is set.
    edits.push_back({'p', id, value});
    if (echo != nullptr) {
        echo->setParamNormalized(id, value);
    }
    if (onPerform) {
        onPerform();
    }
    return kResultOk;
}

tresult Handler::endEdit(ParamID id) {
    edits.push_back({'e', id, 0.0});
    return kResultOk;
}

// Replays the edits with one open flag per parameter. A begin needs the flag clear, a perform or
// end needs it set: b p p e passes, while a lone p, or b b, fails at once. An empty list passes.
bool Handler::gesturesClosed() const {
    bool open[thudmore_vst3::kParamCount] = {};
    for (const Edit& e : edits) {
        // The range check comes first because the id indexes the array.
        if (e.id >= thudmore_vst3::kParamCount || (e.kind == 'b') == open[e.id]) {
            return false;
        }
        if (e.kind != 'p') {
            open[e.id] = e.kind == 'b';
        }
    }
    for (bool o : open) {
        if (o) {
            return false;
        }
    }
    return true;
}

double Handler::last(ParamID id) const {
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        if (it->kind == 'p' && it->id == id) {
            return it->value;
        }
    }
    // NaN equals nothing, so comparing it with an expected value fails when there was no perform.
    return std::numeric_limits<double>::quiet_NaN();
}

int Handler::count(char kind, ParamID id) const {
    int n = 0;
    for (const Edit& e : edits) {
        n += e.kind == kind && e.id == id;
    }
    return n;
}

// On failure the pointers stay null, ok() is false and the destructor skips what was never
// obtained.
Instance::Instance() {
    IPluginFactory* f = factory();
    void* obj = nullptr;
    if (f == nullptr ||
        f->createInstance(thudmore_vst3::kClassId.bytes, kIComponentIid.bytes, &obj) != kResultOk) {
        return;
    }
    component = static_cast<IComponent*>(obj);
    component->initialize(nullptr);
    if (component->queryInterface(kIEditControllerIid.bytes, &obj) == kResultOk) {
        controller = static_cast<IEditController*>(obj);
        controller->setComponentHandler(&handler);
    }
}

Instance::~Instance() {
    // The handler is a member and dies after this body, so the controller must let go of it first.
    if (controller != nullptr) {
        controller->setComponentHandler(nullptr);
        controller->release();
    }
    if (component != nullptr) {
        component->terminate();
        component->release();
    }
}

#ifndef _WIN32
namespace {

uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

} // namespace

tresult RunLoop::queryInterface(const TUID iid, void** obj) {
    *obj = askedFor(iid, linux_ui::kIRunLoopIid) ? this : nullptr;
    if (*obj == nullptr) {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

tresult RunLoop::registerEventHandler(linux_ui::IEventHandler* handler,
                                      linux_ui::FileDescriptor fd) {
    calledHere();
    if (handler == nullptr || fd < 0) {
        return kInvalidArgument;
    }
    handler->addRef();
    events_.push_back({handler, fd});
    return kResultOk;
}

tresult RunLoop::unregisterEventHandler(linux_ui::IEventHandler* handler) {
    calledHere();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->handler == handler) {
            events_.erase(it);
            handler->release();
            return kResultOk;
        }
    }
    return kInvalidArgument;
}

tresult RunLoop::registerTimer(linux_ui::ITimerHandler* handler, linux_ui::TimerInterval ms) {
    calledHere();
    if (handler == nullptr || ms == 0) {
        return kInvalidArgument;
    }
    handler->addRef();
    // First due one full interval from now: registered at 1000 with 16, it fires from 1016.
    timers_.push_back({handler, ms, nowMs() + ms});
    return kResultOk;
}

tresult RunLoop::unregisterTimer(linux_ui::ITimerHandler* handler) {
    calledHere();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->handler == handler) {
            // The entry goes before the release, which may destroy the handler. One call drops one
            // entry.
            timers_.erase(it);
            handler->release();
            return kResultOk;
        }
    }
    return kInvalidArgument;
}

void RunLoop::calledHere() {
    calledElsewhere_ = calledElsewhere_ || std::this_thread::get_id() != thread_;
}

// A handler may unregister itself or another while it is called: each call
// goes to a handler still registered at that moment.
void RunLoop::pump(int ms) {
    const uint64_t end = nowMs() + uint64_t(ms);
    do {
        std::vector<pollfd> fds;
        for (const Event& e : events_) {
            fds.push_back({e.fd, POLLIN, 0});
        }
        // Waits at most 5 ms, so timers are still checked when no descriptor is ready.
        poll(fds.data(), fds.size(), 5);
        for (const pollfd& p : fds) {
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            for (const Event& e : events_) {
                if (e.fd == p.fd) {
                    e.handler->onFDIsSet(p.fd);
                    // The call may have changed events_, which would invalidate this loop's
                    // iterators, so it must stop here.
                    break;
                }
            }
        }
        const uint64_t now = nowMs();
        // Indexed, with the size read again each turn, because onTimer may add or remove timers.
        for (size_t i = 0; i < timers_.size(); ++i) {
            if (timers_[i].due <= now) {
                // Set before the call, after which the entry may be gone. Counting from now drops
                // missed ticks: due 1000, interval 16, served at 1050 gives one call and a next
                // due of 1066.
                timers_[i].due = now + timers_[i].ms;
                timers_[i].handler->onTimer();
            }
        }
    } while (nowMs() < end);
}
#endif

tresult Frame::queryInterface(const TUID iid, void** obj) {
    *obj = nullptr;
    if (askedFor(iid, kIPlugFrameIid)) {
        *obj = static_cast<IPlugFrame*>(this);
        addRef();
        return kResultOk;
    }
#ifndef _WIN32
    if (withRunLoop_ && iid != nullptr && sameUid(iid, linux_ui::kIRunLoopIid)) {
        // The reference is counted on the loop, not on the frame.
        return loop.queryInterface(iid, obj);
    }
#endif
    return kNoInterface;
}

tresult Frame::resizeView(IPlugView* view, ViewRect* size) {
    // Copied before onSize runs. The view is resized within its own request, and its answer
    // becomes the result.
    resizes.push_back(*size);
    return view->onSize(size);
}

} // namespace view_host
