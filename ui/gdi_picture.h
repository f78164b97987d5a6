// The picture every Windows window of the plug-in draws with GDI: the VST 2
// editor and the VST 3 views, from the values each is given.
#pragma once

#include "editor_layout.h"

#include <windows.h>

namespace gdi_picture {

// Paints the title, the knob at `amount` and the power button on `hdc`, in
// client pixels; `background` is the area the background fills (the client).
void draw(HDC hdc, const RECT& background, float amount, bool power);
// The same in the look asked for: the VST 2 editor's, or the per-instance
// windows' (editor_layout.h).
void draw(HDC hdc, const RECT& background, float amount, bool power, editor_layout::Look look);

} // namespace gdi_picture
