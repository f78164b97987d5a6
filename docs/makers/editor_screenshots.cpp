// Loads the real DLL, opens its editor and writes PNG pictures of the window's
// client area at a few amounts, with the power on and off.
// usage: editor_screenshots THUDMORE.DLL OUT_DIR
#include "editor_window.h"
#include "vst2.h"

#include <windows.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// An image as rows of R, G, B bytes, for the PNG writer.
std::vector<unsigned char> rgbBytes(const Image& image) {
    std::vector<unsigned char> bytes;
    bytes.reserve(image.pixels.size() * 3);
    for (uint32_t p : image.pixels) {
        // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts drop
        // the rest. 0x00123456 gives 12, 34, 56.
        bytes.push_back(static_cast<unsigned char>(p >> 16));
        bytes.push_back(static_cast<unsigned char>(p >> 8));
        bytes.push_back(static_cast<unsigned char>(p));
    }
    return bytes;
}

// Toggles the power rather than setting it, so the caller must keep track of its state.
// SendMessageA returns only after the window has handled each message, so the next repaint comes
// after the click.
void clickPower(HWND hwnd) {
    // Client coordinates, x in the low word and y in the high one; they must follow the power
    // button if the editor's layout changes.
    const LPARAM centre = MAKELPARAM(200, 342);
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    SendMessageA(hwnd, WM_LBUTTONUP, 0, centre);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor_screenshots THUDMORE.DLL OUT_DIR\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(windowsPath(argv[1]).c_str());
    auto entry = module != nullptr
                     ? reinterpret_cast<AEffect* (*)(HostCallback)>(
                           reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")))
                     : nullptr;
    AEffect* effect = entry != nullptr ? entry(nullptr) : nullptr;
    // One check covers a DLL that did not load, a missing VSTPluginMain and an entry that returned
    // null.
    if (effect == nullptr) {
        std::fprintf(stderr, "editor_screenshots: cannot load %s\n", argv[1]);
        return 1;
    }
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    const HWND hwnd = editorWindow();
    if (hwnd == nullptr) {
        std::fprintf(stderr, "editor_screenshots: no editor window\n");
        return 1;
    }

    const std::string out = windowsPath(argv[2]) + "\\";
    int status = 0;
    // The suffix only names the state; the click after each pass makes it so. The first pass runs
    // with the power as the effect starts, the second after one click.
    for (const char* power : {"", "-off"}) {
        // Kept as text because each serves as both the parameter's value and part of the file
        // name, as in editor-amount-0.5-off.png.
        for (const char* amount : {"0", "0.5", "1"}) {
            effect->setParameter(effect, 0, std::stof(amount));
            const Image image = repaint(hwnd);
            const std::vector<unsigned char> rgb = rgbBytes(image);
            const std::string path = out + "editor-amount-" + amount + power + ".png";
            if (stbi_write_png(path.c_str(), image.width, image.height, 3, rgb.data(),
                               image.width * 3) == 0) {
                // A failed write does not stop the other pictures, but the exit status becomes 1.
                std::fprintf(stderr, "editor_screenshots: cannot write %s\n", path.c_str());
                status = 1;
            }
        }
        clickPower(hwnd);
    }

    // The effect closes before its DLL is unloaded, since the dispatcher's code lives in that DLL.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    FreeLibrary(module);
    return status;
}
