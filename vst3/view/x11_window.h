// A VST 3 view's window on Linux: an X11 child of the host's window, on a
// connection of its own, showing the cairo picture and reporting presses and
// drags as edits. It runs only when the owner calls it (from the host's run
// loop): no thread, no X error handler. Knows nothing of VST 3. Its input
// follows every per-instance window's rules (input.h).
#pragma once

#include "edits.h"

#include <cstdint>

namespace thudmore_view {

class X11Window;

// The view's attached, on the host's UI thread: the window as a child of
// `parent`, at the client size times `scale`; nullptr if the X server cannot
// be reached or refuses it.
X11Window* openX11Window(uint32_t parent, double scale, float amount, bool power, Edits& edits);

// The view's removed, on the UI thread: a drag in progress ends its gesture,
// the window and the connection go, and `window` is freed.
void closeX11Window(X11Window* window);

// The connection's descriptor, for the host's run loop to watch.
int x11Descriptor(const X11Window* window);

// The run loop's call, on the UI thread: handles what the X server has sent
// and redraws what changed. False once the connection is lost: the window is
// then inert, and the descriptor need not be watched any more.
bool x11Service(X11Window* window);

// The controller's setParamNormalized or state, on any thread: the window
// shows these from its next service, at once when `here` (the UI thread).
void showOnX11Window(X11Window* window, float amount, bool power, bool here);

// The view's setContentScaleFactor, on the UI thread.
void rescaleX11Window(X11Window* window, double scale);

// A key or wheel step the host passed to the view (onKeyDown, onWheel), on
// the UI thread: as the window's own.
void keyOnX11Window(X11Window* window, Key key, bool shift);
void wheelOnX11Window(X11Window* window, double notches, bool shift);

uint32_t x11WindowId(const X11Window* window);

} // namespace thudmore_view
