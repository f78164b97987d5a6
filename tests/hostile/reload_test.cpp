// A hundred loads of the DLL, each at an address no earlier load had, each
// opening, painting, clicking and closing the editor: nothing may be left
// behind, neither a class pointing into a freed image nor memory.
#include "harness.h"
#include "host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace {

// Loads, drives and unloads the plug-in in a loop, and ends each pass by reserving the address
// range the image just gave up, so a stale pointer into it faults instead of reaching a newer
// copy. Heap blocks and drawing objects are balanced within a pass, while process memory is
// compared across passes. The loop ends at the first failed expectation.
TEST(HostileReload, HundredRelocatedLoadsLeaveNothingBehind) {
    std::set<const void*> heldBases;
    std::vector<void*> reservations;
    Memory atTen;
    int64_t paints = 0;
    for (int cycle = 0; cycle < 100 && !HasFailure(); ++cycle) {
        // Sampled after ten complete passes, so one-time costs of the first loads stay out of the
        // growth measured over the other ninety.
        if (cycle == 10) {
            atTen = memoryNow();
        }
        const int64_t blocksBefore = allocations().liveBlocks;
        auto dll = std::make_unique<Module>();
        HMODULE module = dll->handle();
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(heldBases.count(module), 0u) << "cycle " << cycle << " loaded at a held base";
        // Needs the loaded module's import table, and must precede newRecord() so that the
        // record's blocks are counted.
        watchAllocations(module);
        watchDrawing(module);
        if (cycle == 0) {
            EXPECT_EQ(uncountedCreators(module), std::vector<std::string>{});
        }

        AEffect* effect = dll->newRecord();
        ASSERT_NE(effect, nullptr);
        // The drag below leaves 0.6, so from the second pass on a surviving amount would show
        // here.
        EXPECT_EQ(effect->getParameter(effect, 0), 0.5f) << "state survived an unload";
        ASSERT_EQ(dispatch(effect, effOpen), 1);
        HWND hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        WNDCLASSA wc;
        ASSERT_TRUE(GetClassInfoA(module, "PunchwellGUI", &wc));
        ASSERT_TRUE(dll->contains(reinterpret_cast<const void*>(wc.lpfnWndProc)));

        const Image on = repaint(hwnd);
        mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
        const Image off = capture(hwnd);
        EXPECT_EQ(on.at(0, 0), rgb(15, 15, 15));
        EXPECT_EQ(on.at(200, 124), rgb(255, 60, 150));
        EXPECT_EQ(on.at(150, 325), rgb(255, 70, 160));
        EXPECT_EQ(off.at(150, 325), rgb(60, 60, 60));
        mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
        mouse(hwnd, WM_MOUSEMOVE, 200, 180);
        mouse(hwnd, WM_LBUTTONUP, 200, 180);
        // 20 pixels up at 0.005 each: 0.5 + 0.1 = 0.6.
        EXPECT_EQ(effect->getParameter(effect, 0), 0.005f * 20.0f + 0.5f);
        pump(0);

        const Drawing d = drawing();
        // The paint count runs on across loads, so it is compared with the previous pass's total.
        EXPECT_GT(d.paints, paints) << "cycle " << cycle;
        paints = d.paints;
        EXPECT_EQ(d.liveObjects, 0) << "cycle " << cycle;
        EXPECT_EQ(d.openPaints, 0) << "cycle " << cycle;
        EXPECT_EQ(d.foreignDeletes, 0) << "cycle " << cycle;

        ASSERT_EQ(dispatch(effect, effClose), 1);
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_FALSE(classRegistered(module));
        // Base and size are taken while the module is still loaded, for the reservation after it
        // is gone.
        void* base = module;
        const size_t size = dll->imageSize();
        dll.reset();
        ASSERT_EQ(GetModuleHandleA("Thudmore.dll"), nullptr) << "the DLL is still loaded";
        EXPECT_EQ(allocations().liveBlocks, blocksBefore) << "cycle " << cycle << " kept blocks";

        // Hold the freed image's addresses so that the next load is relocated.
        void* held = VirtualAlloc(base, size, MEM_RESERVE, PAGE_NOACCESS);
        ASSERT_EQ(held, base);
        reservations.push_back(held);
        heldBases.insert(base);
    }
    const Memory end = memoryNow();
    std::printf("after 10 and 100 loads: heap %lld and %lld bytes, private %lld and %lld bytes\n",
                (long long)atTen.heapBytes, (long long)end.heapBytes, (long long)atTen.privateBytes,
                (long long)end.privateBytes);
    // Over ninety loads this allows about 182 bytes each: a leak of 200 bytes per load makes
    // 18000, above 16384.
    EXPECT_LT(end.heapBytes - atTen.heapBytes, 16 * 1024);
    EXPECT_LT(end.privateBytes - atTen.privateBytes, 1 << 20);
    for (void* held : reservations) {
        VirtualFree(held, 0, MEM_RELEASE);
    }
}

} // namespace
