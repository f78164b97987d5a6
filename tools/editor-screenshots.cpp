// Loads the real DLL, opens its editor and writes PNG pictures of the window's
// client area at a few amounts, with the power on and off.
// usage: editor-screenshots THUDMORE.DLL OUT_DIR
#include "vst2.h"

#include <windows.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Wine takes Unix paths only through its Z: drive.
std::string windowsPath(std::string path) {
    // Only a path that starts with a slash gets the drive, so /tmp/a.dll becomes Z:\tmp\a.dll,
    // while a relative path or one with a drive letter has just its slashes turned.
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// Called once for each window of the thread; found carries the address of the caller's HWND, which
// stays null when no class name matches.
BOOL CALLBACK findEditor(HWND hwnd, LPARAM found) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    if (std::string(name) == "PunchwellGUI") {
        *reinterpret_cast<HWND*>(found) = hwnd;
        // FALSE ends the enumeration, so the first match is kept.
        return FALSE;
    }
    return TRUE;
}

// The client area after a full repaint, as rows of R, G, B bytes.
std::vector<unsigned char> capture(HWND hwnd, int& width, int& height) {
    InvalidateRect(hwnd, nullptr, TRUE);
    // Sends WM_PAINT at once instead of leaving it queued, so the copy below sees the amount and
    // power just set.
    UpdateWindow(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    width = client.right;
    height = client.bottom;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run top-down, the order the PNG writer expects; a positive
    // one would give the picture upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, rows need no padding, so the loop below can treat the whole picture as
    // one run of pixels.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC window = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(window);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
    // GDI may batch drawing calls, so the copy must be finished before bits is read directly.
    GdiFlush();

    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    const auto* bgrx = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        // The bitmap stores blue, green, red and an unused byte: 00 80 FF 00 comes out as FF 80
        // 00.
        rgb[i * 3 + 0] = bgrx[i * 4 + 2];
        rgb[i * 3 + 1] = bgrx[i * 4 + 1];
        rgb[i * 3 + 2] = bgrx[i * 4 + 0];
    }
    // A bitmap can't be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(hwnd, window);
    return rgb;
}

// Toggles the power with a press and release at client point 200, 342. SendMessageA returns only
// when the window has handled each message, so the next capture shows the result.
void clickPower(HWND hwnd) {
    const LPARAM centre = MAKELPARAM(200, 342);
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    SendMessageA(hwnd, WM_LBUTTONUP, 0, centre);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor-screenshots THUDMORE.DLL OUT_DIR\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(windowsPath(argv[1]).c_str());
    auto entry = module != nullptr
                     ? reinterpret_cast<AEffect* (*)(HostCallback)>(
                           reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")))
                     : nullptr;
    AEffect* effect = entry != nullptr ? entry(nullptr) : nullptr;
    if (effect == nullptr) {
        std::fprintf(stderr, "editor-screenshots: cannot load %s\n", argv[1]);
        return 1;
    }
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    HWND hwnd = nullptr;
    // The window is looked for straight after effOpen, among the top-level windows of this thread.
    EnumThreadWindows(GetCurrentThreadId(), findEditor, reinterpret_cast<LPARAM>(&hwnd));
    if (hwnd == nullptr) {
        std::fprintf(stderr, "editor-screenshots: no editor window\n");
        return 1;
    }

    const std::string out = windowsPath(argv[2]) + "\\";
    int status = 0;
    // The first round counts on the power being on at opening; the click after its three pictures
    // turns it off for the "-off" round.
    for (const char* power : {"", "-off"}) {
        for (const char* amount : {"0", "0.5", "1"}) {
            effect->setParameter(effect, 0, std::stof(amount));
            int width = 0, height = 0;
            const std::vector<unsigned char> rgb = capture(hwnd, width, height);
            const std::string path = out + "editor-amount-" + amount + power + ".png";
            if (stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) == 0) {
                std::fprintf(stderr, "editor-screenshots: cannot write %s\n", path.c_str());
                // A failed write is remembered for the exit code, but the remaining pictures are
                // still tried.
                status = 1;
            }
        }
        clickPower(hwnd);
    }

    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    FreeLibrary(module);
    return status;
}
