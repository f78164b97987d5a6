// The editor window as a Windows program of ours sees it under Wine: finding
// it and reading its pixels. Shared by the screenshot tool and the test hosts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A Unix path as Wine's Windows side names it (through its Z: drive).
std::string windowsPath(std::string path);

// The editor window of this thread, or null.
HWND editorWindow();

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r << 16 | g << 8 | b;
}

// Repaints what is invalid, then copies the client area from the window's own
// DC (PrintWindow draws nothing for a window that only answers WM_PAINT).
Image capture(HWND hwnd);

// Invalidates the whole window and captures it after the repaint.
Image repaint(HWND hwnd);
