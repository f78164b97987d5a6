// A view is attached to one window of the host's at a time. An edit holds in
// the instance at once and then goes to the host inside its gesture, as the
// SDK's own editors do: a host that does not pass it back (one that stops
// plug-ins on silence, or a stopped engine) still keeps what was set.
#include "editor_view.h"

#ifdef _WIN32
#include "view/win_window.h"
#else
#include "view/x11_window.h"

#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace thudmore_vst3 {

using namespace vst3;
using thudmore_view::Control;
using thudmore_view::Key;

namespace {

#ifdef _WIN32
constexpr const char* kPlatformType = kPlatformTypeHWND;
using PlatformWindow = thudmore_view::WinWindow;
constexpr auto keyOnWindow = thudmore_view::keyOnWinWindow;
constexpr auto wheelOnWindow = thudmore_view::wheelOnWinWindow;
#else
constexpr const char* kPlatformType = kPlatformTypeX11EmbedWindowID;
using PlatformWindow = thudmore_view::X11Window;
constexpr auto keyOnWindow = thudmore_view::keyOnX11Window;
constexpr auto wheelOnWindow = thudmore_view::wheelOnX11Window;
// How often the view looks for a value set on another thread than the UI's.
constexpr linux_ui::TimerInterval kTimerMs = 30;
#endif

ParamID idOf(Control control) {
    return control == Control::amount ? kAmount : kPower;
}

// The keys a host may pass to the view (onKeyDown) that it takes.
constexpr ui_input::KeyCode<int16_t> kKeys[] = {
    {kKeyUp, Key::up},       {kKeyDown, Key::down},     {kKeyLeft, Key::left},
    {kKeyRight, Key::right}, {kKeyPageUp, Key::pageUp}, {kKeyPageDown, Key::pageDown},
    {kKeyHome, Key::home},   {kKeyEnd, Key::end},
};

} // namespace

#ifndef _WIN32
class EditorView;

namespace {

// Every view with a window, for the module's exit.
std::mutex attachedLock;
std::vector<EditorView*> attachedViews;

void remember(EditorView* view) {
    std::lock_guard<std::mutex> guard(attachedLock);
    try {
        attachedViews.push_back(view);
    } catch (...) {
        // Unlisted, the view closes at its remove as ever, not at the exit.
    }
}

void forget(EditorView* view) {
    std::lock_guard<std::mutex> guard(attachedLock);
    attachedViews.erase(std::remove(attachedViews.begin(), attachedViews.end(), view),
                        attachedViews.end());
}

} // namespace
#endif

class EditorView final : public IPlugView,
                         public IPlugViewContentScaleSupport,
#ifndef _WIN32
                         public linux_ui::IEventHandler,
                         public linux_ui::ITimerHandler,
#endif
                         private thudmore_view::Edits {
  public:
    EditorView(Views& views, ViewOwner& owner) : views_(views), owner_(owner) {
        owner_.instance()->addRef();
    }

    // FUnknown: any thread.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (iid == nullptr) {
            return kNoInterface;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPlugViewIid)) {
            *obj = static_cast<IPlugView*>(this);
        } else if (sameUid(iid, kIPlugViewContentScaleSupportIid)) {
            *obj = static_cast<IPlugViewContentScaleSupport*>(this);
#ifndef _WIN32
        } else if (sameUid(iid, linux_ui::kIEventHandlerIid)) {
            *obj = static_cast<linux_ui::IEventHandler*>(this);
        } else if (sameUid(iid, linux_ui::kITimerHandlerIid)) {
            *obj = static_cast<linux_ui::ITimerHandler*>(this);
#endif
        } else {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32_t addRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    uint32_t release() override {
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IPlugView: the host's UI thread, but removed on any.
    tresult isPlatformTypeSupported(FIDString type) override {
        return type != nullptr && std::strcmp(type, kPlatformType) == 0 ? kResultTrue
                                                                        : kResultFalse;
    }
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    // A host that passes the wheel or the keys to the view: as the window's
    // own; keys other than these stay the host's.
    tresult onWheel(float distance) override {
        PlatformWindow* window = attachedWindow();
        if (window == nullptr || !std::isfinite(distance)) {
            return kResultFalse;
        }
        wheelOnWindow(window, distance, false);
        return kResultTrue;
    }
    tresult onKeyDown(char16_t, int16_t keyCode, int16_t modifiers) override {
        Key key;
        PlatformWindow* window = attachedWindow();
        if (window == nullptr || !ui_input::keyOf(kKeys, keyCode, key)) {
            return kResultFalse;
        }
        keyOnWindow(window, key, (modifiers & kShiftKeyModifier) != 0);
        return kResultTrue;
    }
    tresult onKeyUp(char16_t, int16_t, int16_t) override {
        return kResultFalse;
    }
    tresult getSize(ViewRect* size) override {
        if (size == nullptr) {
            return kInvalidArgument;
        }
        *size = rect();
        return kResultOk;
    }
    // The size is the view's own; another one is refused. In 64 bits: a
    // host's rectangle may span all of int.
    tresult onSize(ViewRect* size) override {
        if (size == nullptr) {
            return kInvalidArgument;
        }
        const ViewRect own = rect();
        return int64_t{size->right} - size->left == own.right &&
                       int64_t{size->bottom} - size->top == own.bottom
                   ? kResultOk
                   : kResultFalse;
    }
    tresult onFocus(TBool) override {
        return kResultOk;
    }
    // Not held: the host owns its frame and takes it back with a null one.
    tresult setFrame(IPlugFrame* frame) override {
        frame_ = frame;
        return kResultOk;
    }
    tresult canResize() override {
        return kResultFalse;
    }
    // The view's own size, where the host put it unless it would pass the
    // end of int there.
    tresult checkSizeConstraint(ViewRect* size) override {
        if (size == nullptr) {
            return kInvalidArgument;
        }
        const ViewRect own = rect();
        size->left = std::min(size->left, INT32_MAX - own.right);
        size->top = std::min(size->top, INT32_MAX - own.bottom);
        size->right = size->left + own.right;
        size->bottom = size->top + own.bottom;
        return kResultTrue;
    }

    // IPlugViewContentScaleSupport: the host's UI thread, before or after
    // attached. The view takes the new size and asks the frame for it.
    tresult setContentScaleFactor(float factor) override {
        const double scale = thudmore_view::heldScale(factor);
        if (scale == scale_) {
            return kResultTrue;
        }
        scale_ = scale;
        if (window_ != nullptr) {
#ifdef _WIN32
            thudmore_view::rescaleWinWindow(window_, scale_);
#else
            thudmore_view::rescaleX11Window(window_, scale_);
#endif
            if (frame_ != nullptr) {
                ViewRect size = rect();
                frame_->resizeView(this, &size);
            }
        }
        return kResultTrue;
    }

#ifndef _WIN32
    // IEventHandler and ITimerHandler: the host's run loop, on its UI thread.
    void onFDIsSet(linux_ui::FileDescriptor) override {
        service();
    }
    void onTimer() override {
        service();
    }
#endif

    // Views::changed, on any thread.
    void show() {
        std::lock_guard<std::mutex> guard(windowLock_);
        if (window_ == nullptr) {
            return;
        }
        // As the processor plays them.
        const float amount = static_cast<float>(owner_.shownValue(kAmount));
        const bool power = owner_.shownValue(kPower) >= 0.5;
#ifdef _WIN32
        thudmore_view::showOnWinWindow(window_, amount, power);
#else
        thudmore_view::showOnX11Window(window_, amount, power,
                                       pthread_equal(pthread_self(), uiThread_) != 0);
#endif
    }

    // The module's exit, with the view still attached: everything goes now.
    // Any thread but that of a service in progress.
    void closeNow() {
        remove(true);
    }

    // A reference, unless the view is already on its way out; any thread.
    bool tryAddRef() {
        uint32_t n = refs_.load(std::memory_order_relaxed);
        while (n != 0 && !refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
        }
        return n != 0;
    }

  private:
    ~EditorView() {
        remove(true);
        views_.remove(this);
        owner_.instance()->release();
    }

    tresult remove(bool now);

    ViewRect rect() const {
        return {0, 0, static_cast<int32_t>(std::lround(editor_layout::kClientWidth * scale_)),
                static_cast<int32_t>(std::lround(editor_layout::kClientHeight * scale_))};
    }

    PlatformWindow* attachedWindow() {
        std::lock_guard<std::mutex> guard(windowLock_);
        return window_;
    }

    // Edits, from the window on the UI thread: held, then to the host.
    void edit(Control control, int kind, double value) {
        if (kind == 1) {
            owner_.edited(static_cast<Param>(idOf(control)), value);
        }
        IComponentHandler* handler = owner_.componentHandler();
        if (handler == nullptr) {
            return;
        }
        const ParamID id = idOf(control);
        if (kind == 0) {
            handler->beginEdit(id);
        } else if (kind == 1) {
            handler->performEdit(id, value);
        } else {
            handler->endEdit(id);
        }
        handler->release();
    }
    void begin(Control control) override {
        edit(control, 0, 0.0);
    }
    void perform(Control control, double value) override {
        edit(control, 1, value);
    }
    void end(Control control) override {
        edit(control, 2, 0.0);
    }

#ifndef _WIN32
    // A remove from inside a service (the host's edit callback) is the same
    // thread's, and the window then goes at the service's end; one from
    // another thread is finished here, on the UI thread. The view holds
    // itself meanwhile: a host may drop its last reference inside an edit.
    void service() {
        addRef();
        {
            std::lock_guard<std::recursive_mutex> guard(serviceLock_);
            if (PlatformWindow* leaving = leaving_.exchange(nullptr)) {
                finishRemove(leaving);
            } else if (PlatformWindow* window = currentWindow()) {
                if (!thudmore_view::x11Service(window) && currentWindow() == window && watching_) {
                    // The connection is lost: the view stays inert until removed.
                    watching_ = false;
                    runLoop_->unregisterEventHandler(this);
                }
            }
        }
        release();
    }

    PlatformWindow* currentWindow() {
        std::lock_guard<std::mutex> guard(windowLock_);
        return window_;
    }

    // On the UI thread, with serviceLock_ held: the run loop forgets the
    // view, and the window and its connection go.
    void finishRemove(PlatformWindow* window) {
        if (watching_) {
            runLoop_->unregisterEventHandler(this);
        }
        if (timing_) {
            runLoop_->unregisterTimer(this);
        }
        watching_ = timing_ = false;
        thudmore_view::closeX11Window(window);
        runLoop_->release();
        runLoop_ = nullptr;
        forget(this);
        if (heldForRemove_.exchange(false)) {
            release(); // never the last: the service or the closer holds one more
        }
    }

    std::recursive_mutex serviceLock_;
    linux_ui::IRunLoop* runLoop_ = nullptr;
    bool watching_ = false;
    bool timing_ = false;
    // A window removed on another thread, not yet closed, for which the view
    // holds itself. Set without waiting for a service under way, which may
    // be waiting for the remover (a host's edit callback).
    std::atomic<PlatformWindow*> leaving_{nullptr};
    std::atomic<bool> heldForRemove_{false};
    pthread_t uiThread_{};
#endif

    Views& views_;
    ViewOwner& owner_;
    std::atomic<uint32_t> refs_{1};
    IPlugFrame* frame_ = nullptr;
    double scale_ = 1.0;
    // Guards window_ against a show on another thread while it comes or goes.
    std::mutex windowLock_;
    PlatformWindow* window_ = nullptr;
};

tresult EditorView::attached(void* parent, FIDString type) {
    if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue) {
        return kInvalidArgument;
    }
    if (window_ != nullptr) {
        return kResultFalse;
    }
    const float amount = static_cast<float>(owner_.shownValue(kAmount));
    const bool power = owner_.shownValue(kPower) >= 0.5;
#ifdef _WIN32
    PlatformWindow* window =
        thudmore_view::openWinWindow(static_cast<HWND>(parent), scale_, amount, power, *this);
    if (window == nullptr) {
        return kResultFalse;
    }
#else
    // Events come only through the host's run loop: without one, no window.
    void* loop = nullptr;
    if (frame_ == nullptr ||
        frame_->queryInterface(linux_ui::kIRunLoopIid.bytes, &loop) != kResultOk ||
        loop == nullptr) {
        return kResultFalse;
    }
    runLoop_ = static_cast<linux_ui::IRunLoop*>(loop);
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
    PlatformWindow* window = thudmore_view::openX11Window(id, scale_, amount, power, *this);
    if (window == nullptr) {
        runLoop_->release();
        runLoop_ = nullptr;
        return kResultFalse;
    }
    uiThread_ = pthread_self();
    watching_ =
        runLoop_->registerEventHandler(this, thudmore_view::x11Descriptor(window)) == kResultOk;
    timing_ = watching_ && runLoop_->registerTimer(this, kTimerMs) == kResultOk;
    if (!timing_) {
        if (watching_) {
            runLoop_->unregisterEventHandler(this);
        }
        watching_ = false;
        thudmore_view::closeX11Window(window);
        runLoop_->release();
        runLoop_ = nullptr;
        return kResultFalse;
    }
#endif
    {
        std::lock_guard<std::mutex> guard(windowLock_);
        window_ = window;
    }
#ifndef _WIN32
    remember(this);
#endif
    return kResultOk;
}

tresult EditorView::removed() {
    return remove(false);
}

// The run loop is the UI thread's: a remove on another thread leaves the
// rest to the next service there, unless `now` (the view's end, the module's).
tresult EditorView::remove(bool now) {
    PlatformWindow* window = nullptr;
    {
        std::lock_guard<std::mutex> guard(windowLock_);
        window = window_;
        window_ = nullptr;
    }
#ifdef _WIN32
    (void)now;
    if (window == nullptr) {
        return kResultFalse;
    }
    thudmore_view::closeWinWindow(window);
#else
    if (window == nullptr && !now) {
        return kResultFalse;
    }
    if (!now && pthread_equal(pthread_self(), uiThread_) == 0) {
        // The view holds itself until then; the window shows nothing new.
        addRef();
        heldForRemove_.store(true);
        leaving_.store(window);
        return kResultOk;
    }
    std::lock_guard<std::recursive_mutex> guard(serviceLock_);
    if (PlatformWindow* leaving = leaving_.exchange(nullptr)) {
        finishRemove(leaving);
    }
    if (window != nullptr) {
        finishRemove(window);
    }
#endif
    return kResultOk;
}

IPlugView* Views::create(ViewOwner& owner) {
    auto* view = new (std::nothrow) EditorView(*this, owner);
    if (view != nullptr && !add(view)) {
        view->release();
        return nullptr;
    }
    return view;
}

void Views::changed() {
    std::lock_guard<std::mutex> guard(lock_);
    for (EditorView* view : views_) {
        view->show();
    }
}

bool Views::add(EditorView* view) {
    std::lock_guard<std::mutex> guard(lock_);
    try {
        views_.push_back(view);
    } catch (...) {
        return false;
    }
    return true;
}

void Views::remove(EditorView* view) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = views_.begin(); it != views_.end(); ++it) {
        if (*it == view) {
            views_.erase(it);
            return;
        }
    }
}

#ifndef _WIN32
void closeAllViews() {
    for (;;) {
        EditorView* view = nullptr;
        {
            std::lock_guard<std::mutex> guard(attachedLock);
            for (EditorView* each : attachedViews) {
                if (each->tryAddRef()) {
                    view = each;
                    break;
                }
            }
            if (view == nullptr) {
                return; // the rest are going, and close themselves
            }
            attachedViews.erase(std::find(attachedViews.begin(), attachedViews.end(), view));
        }
        view->closeNow();
        view->release();
    }
}
#endif

} // namespace thudmore_vst3
