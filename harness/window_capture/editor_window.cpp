/*
 * Looks up the editor by window class among the calling thread's windows and copies its client
 * area through a memory bitmap into an Image. A capture paints pending changes first, and a
 * repaint is a capture after everything has been marked invalid.
 */
#include "editor_window.h"

std::string windowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        // Only absolute paths get the drive: "/tmp/a" becomes "Z:\tmp\a", while "b/c" just becomes
        // "b\c".
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

namespace {

BOOL CALLBACK findEditor(HWND hwnd, LPARAM found) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    if (std::string(name) == "PunchwellGUI") {
        *reinterpret_cast<HWND*>(found) = hwnd;
        // FALSE ends the enumeration, so the first match is the one kept.
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND editorWindow() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), findEditor, reinterpret_cast<LPARAM>(&found));
    return found;
}

Image capture(HWND hwnd) {
    UpdateWindow(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    Image image;
    image.width = client.right - client.left;
    image.height = client.bottom - client.top;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC window = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(window);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, image.width, image.height, window, 0, 0, SRCCOPY);
    // GDI may batch drawing calls, so the copy must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    // Each DIB pixel is the bytes B, G, R, unused: 0x00RRGGBB as a little-endian word.
    const auto* words = static_cast<const uint32_t*>(bits);
    image.pixels.assign(words, words + size_t(image.width) * size_t(image.height));
    for (uint32_t& p : image.pixels) {
        p &= 0xFFFFFF;
    }
    // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(hwnd, window);
    return image;
}

Image repaint(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    return capture(hwnd);
}
