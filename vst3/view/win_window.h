// A VST 3 view's window on Windows: a child of the host's window showing the
// GDI picture, reporting presses, drags, wheel steps and keys as edits by
// every per-instance window's rules (input.h). Knows nothing of VST 3.
#pragma once

#include "edits.h"

#include <windows.h>

namespace thudmore_view {

class WinWindow;

// The view's attached, on the host's UI thread: the window as a child of
// `parent`, at the client size times `scale`, showing `amount` and `power`;
// nullptr if Windows refuses it.
WinWindow* openWinWindow(HWND parent, double scale, float amount, bool power, Edits& edits);

// The view's removed, on any thread: a drag in progress ends its gesture,
// the window goes, and `window` is freed; no edit is reported after this
// returns. On another thread than the window's, that thread is asked to do it.
void closeWinWindow(WinWindow* window);

// The controller's setParamNormalized or state, on any thread: the window
// shows these from its next paint.
void showOnWinWindow(WinWindow* window, float amount, bool power);

// The view's setContentScaleFactor, on the window's thread: the window takes
// the client size times `scale`.
void rescaleWinWindow(WinWindow* window, double scale);

// A key or wheel step the host passed to the view (onKeyDown, onWheel), on
// the window's thread: as the window's own.
void keyOnWinWindow(WinWindow* window, Key key, bool shift);
void wheelOnWinWindow(WinWindow* window, double notches, bool shift);

HWND windowHandle(const WinWindow* window);

} // namespace thudmore_view
