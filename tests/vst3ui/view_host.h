// A small VST 3 host for the views' tests, on both platforms: loads the
// module, makes instances, records what a view sends the component handler,
// and gives the view a frame (on Linux with a run loop of ours, polled by
// the test's own thread).
#pragma once

#include "params.h"
#include "vst3_host.h"
#include "vst3_view.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace view_host {

using namespace vst3;
using vst3_host::HostObject;

// The module, loaded once for the test program; null factory if it failed.
IPluginFactory* factory();
// The module's handle (an HMODULE on Windows), and its path as loaded.
void* moduleHandle();
const char* modulePath();

// One edit as the component handler saw it: 'b'egin, 'p'erform or 'e'nd.
struct Edit {
    char kind;
    ParamID id;
    double value;
};

class Handler final : public HostObject<IComponentHandler> {
  public:
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue value) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32_t) override { return kResultOk; }

    // Whether every perform lies inside a begin and end of its parameter, and
    // every gesture is ended.
    bool gesturesClosed() const;
    // The last performed value of `id`, or NaN.
    double last(ParamID id) const;
    int count(char kind, ParamID id) const;

    std::vector<Edit> edits;
    // A host that passes each edit back to the controller at once.
    IEditController* echo = nullptr;
    // Called after each perform is recorded: a host acting on an edit.
    std::function<void()> onPerform;
};

class Instance {
  public:
    Instance();
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return controller != nullptr; }
    void set(ParamID id, double value) { controller->setParamNormalized(id, value); }
    IPlugView* createView() { return controller->createView(kEditorViewName); }

    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    Handler handler;
};

#ifndef _WIN32
// The host's run loop: the handlers and timers a view registered, served by
// poll() when the test pumps.
class RunLoop final : public HostObject<linux_ui::IRunLoop> {
  public:
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult registerEventHandler(linux_ui::IEventHandler* handler,
                                 linux_ui::FileDescriptor fd) override;
    tresult unregisterEventHandler(linux_ui::IEventHandler* handler) override;
    tresult registerTimer(linux_ui::ITimerHandler* handler, linux_ui::TimerInterval ms) override;
    tresult unregisterTimer(linux_ui::ITimerHandler* handler) override;

    // Serves what is due for about `ms` milliseconds.
    void pump(int ms);
    size_t registrations() const { return events_.size() + timers_.size(); }
    size_t eventHandlers() const { return events_.size(); }
    // Whether any call came on another thread than the loop's maker's.
    bool calledElsewhere() const { return calledElsewhere_; }

  private:
    void calledHere();
    std::thread::id thread_ = std::this_thread::get_id();
    bool calledElsewhere_ = false;
    struct Event {
        linux_ui::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        linux_ui::ITimerHandler* handler;
        uint64_t ms;
        uint64_t due;
    };
    std::vector<Event> events_;
    std::vector<Timer> timers_;
};
#endif

// The host's frame around a view; on Linux it answers for the run loop
// unless told not to.
class Frame final : public HostObject<IPlugFrame> {
  public:
    explicit Frame(bool withRunLoop = true) : withRunLoop_(withRunLoop) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    tresult resizeView(IPlugView* view, ViewRect* size) override;

#ifndef _WIN32
    RunLoop loop;
#endif
    std::vector<ViewRect> resizes;

  private:
    bool withRunLoop_;
};

} // namespace view_host
