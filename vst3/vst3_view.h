// The part of the VST 3 interface a plug-in's window uses, declared here from
// the published ABI as vst3.h is: the view, the host's frame around it, the
// content scale, and on Linux the host's run loop. The tests check each ID's
// bytes against its text form and each struct's size.
#pragma once

#include "vst3.h"

namespace vst3 {

// The platform types a view is asked for; only these two are served.
constexpr const char* kPlatformTypeHWND = "HWND";
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";
// The one view name a controller is asked for.
constexpr const char* kEditorViewName = "editor";

// The virtual key codes onKeyDown gives (keyCode), those a view takes, and
// the modifier bit for Shift.
enum VirtualKeyCode : int16_t {
    kKeyEnd = 9,
    kKeyHome = 10,
    kKeyLeft = 11,
    kKeyUp = 12,
    kKeyRight = 13,
    kKeyDown = 14,
    kKeyPageUp = 15,
    kKeyPageDown = 16,
};
constexpr int16_t kShiftKeyModifier = 1 << 0;

struct ViewRect {
    int32_t left, top, right, bottom;
};

class IPlugFrame;

class IPlugView : public FUnknown {
  public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult onKeyUp(char16_t key, int16_t keyCode, int16_t modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};
constexpr Uid kIPlugViewIid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

class IPlugFrame : public FUnknown {
  public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};
constexpr Uid kIPlugFrameIid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

class IPlugViewContentScaleSupport : public FUnknown {
  public:
    virtual tresult setContentScaleFactor(float factor) = 0;
};
constexpr Uid kIPlugViewContentScaleSupportIid =
    makeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

// The host's run loop on Linux, which a view must use instead of a thread:
// its handlers are called on the host's UI thread.
namespace linux_ui {

using FileDescriptor = int;
using TimerInterval = uint64_t; // milliseconds

class IEventHandler : public FUnknown {
  public:
    virtual void onFDIsSet(FileDescriptor fd) = 0;
};
constexpr Uid kIEventHandlerIid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

class ITimerHandler : public FUnknown {
  public:
    virtual void onTimer() = 0;
};
constexpr Uid kITimerHandlerIid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

class IRunLoop : public FUnknown {
  public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};
constexpr Uid kIRunLoopIid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

} // namespace linux_ui

static_assert(sizeof(ViewRect) == 16);
// One pointer each: a vtable and nothing else.
static_assert(sizeof(IPlugView) == sizeof(void*));
static_assert(sizeof(linux_ui::IRunLoop) == sizeof(void*));

} // namespace vst3
