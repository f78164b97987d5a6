// The docs' picture of the LV2 window: jalv.gtk3's whole window, its menu bar
// and the plug-in's window in it, as PNG.
// usage: jalv_screenshot LV2_PATH OUT.png   (with DISPLAY set)
#include "jalv_session.h"
#include "ui_host.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jalv_screenshot LV2_PATH OUT.png\n");
        return 2;
    }
    JalvSession jalv(argv[1]);
    if (!jalv.waitForWindow(248, 200)) {
        std::fprintf(stderr, "jalv_screenshot: jalv.gtk3 showed no Thudmore window\n");
        return 1;
    }
    if (!savePng(captureWindow(jalv.display(), jalv.toplevel()), argv[2])) {
        std::fprintf(stderr, "jalv_screenshot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
