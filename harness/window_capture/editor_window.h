// The editor window as a Windows program of ours sees it under Wine: finding
// it and reading its pixels. Shared by the screenshot tool and the test hosts.
#pragma once

#include "image.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A Unix path as Wine's Windows side names it (through its Z: drive).
std::string windowsPath(std::string path);

// The editor window of this thread, or null.
HWND editorWindow();

// Repaints what is invalid, then copies the client area from the window's own
// DC (PrintWindow draws nothing for a window that only answers WM_PAINT).
Image capture(HWND hwnd);

// Invalidates the whole window and captures it after the repaint.
Image repaint(HWND hwnd);
