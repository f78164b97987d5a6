// Unloading and loading again at another address: a window class left
// registered would point into the freed image.
#include "harness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs one plug-in through open, close and unload, blocks the address range it occupied, then
// drives a second load through its window by mouse, repaint and close.
TEST(EditorReload, RelocatedLoadOpensAWorkingWindow) {
    auto first = std::make_unique<Plugin>();
    ASSERT_EQ(first->open(), 1);
    ASSERT_NE(editorWindow(), nullptr);
    // Base and size must be read while the module is still loaded, since the reservation below
    // needs both.
    void* oldBase = first->module();
    const size_t size = first->imageSize();
    first->close();
    first.reset();
    // A module still mapped here would make the reservation fail and let the second load share the
    // old image.
    ASSERT_EQ(GetModuleHandleA("Thudmore.dll"), nullptr) << "the DLL is still loaded";

    // Hold the old image's addresses so the next load must be relocated.
    void* held = VirtualAlloc(oldBase, size, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_EQ(held, oldBase);

    {
        Plugin second;
        ASSERT_NE(second.module(), oldBase);
        ASSERT_EQ(second.open(), 1);
        HWND hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        WNDCLASSA wc;
        ASSERT_TRUE(GetClassInfoA(second.module(), "PunchwellGUI", &wc));
        EXPECT_TRUE(second.contains(reinterpret_cast<const void*>(wc.lpfnWndProc)));

        second.setAmount(0.5f);
        mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
        // Twenty pixels up at 0.005 each add 0.1, taking 0.5 to 0.6.
        mouse(hwnd, WM_MOUSEMOVE, 200, 180);
        mouse(hwnd, WM_LBUTTONUP, 200, 180);
        EXPECT_FLOAT_EQ(second.amount(), 0.6f);
        // This point lies within the power button's area (x 145 to 255, y 320 to 365), so the
        // press toggles bypass instead of starting a drag.
        mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
        EXPECT_TRUE(second.bypassed());

        Image image = repaint(hwnd);
        EXPECT_EQ(image.at(0, 0), rgb(15, 15, 15));
        EXPECT_EQ(image.at(200, 124), rgb(255, 60, 150));
        EXPECT_EQ(image.at(150, 325), rgb(60, 60, 60));
        pump(50);
        EXPECT_EQ(second.close(), 1);
        EXPECT_FALSE(IsWindow(hwnd));
    }
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(held, 0, MEM_RELEASE);
}

} // namespace
