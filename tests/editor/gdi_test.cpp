// Drawing objects, counted through the DLL's own imports by the drawing
// ledger (tests/support/drawing.h).
#include "drawing.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets its own fixture and so its own load of the DLL, while the ledger's counts live
// outside it and have to be reset.
class EditorGdi : public ::testing::Test {
  protected:
    void SetUp() override {
        resetDrawing();
        // Comes after the load, which the plugin member's constructor has done, and before open,
        // so that the window's first paint is already counted.
        ASSERT_TRUE(watchDrawing(plugin.module()));
        ASSERT_EQ(plugin.open(), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        // Sends any pending paint straight to the window procedure, so the first paint is over
        // before the test body starts.
        UpdateWindow(hwnd);
    }

    // After a paint nothing the DLL made is alive or still selected.
    void expectClean(const char* when) {
        // The counts run on from the last reset, so the created and deleted totals must balance
        // over all paints since then, not just the latest.
        const Drawing d = drawing();
        EXPECT_EQ(d.liveObjects, 0) << when << ": objects alive";
        EXPECT_EQ(d.selectedObjects, 0) << when;
        EXPECT_EQ(d.deletedWhileSelected, 0) << when;
        EXPECT_EQ(d.foreignDeletes, 0) << when;
        EXPECT_EQ(d.created, d.deleted) << when;
    }

    Plugin plugin;
    HWND hwnd = nullptr;
};

TEST_F(EditorGdi, EachPaintMakesItsObjectsWithTheGivenAttributes) {
    for (bool on : {true, false}) {
        // Without a reset in each round, the second round's lists would still hold the first
        // round's objects.
        resetDrawing();
        repaint(hwnd);
        expectClean(on ? "power on" : "power off");
        const Drawing d = drawing();
        // The comparison covers order as well as values, so the brushes must be made in this
        // sequence. Only the fourth depends on the power state.
        const std::vector<COLORREF> brushes = {RGB(15, 15, 15), RGB(255, 60, 150), RGB(40, 40, 40),
                                               on ? RGB(255, 70, 160) : RGB(60, 60, 60)};
        EXPECT_EQ(d.brushes, brushes);
        const std::vector<PenArgs> pens = {{PS_SOLID, 3, RGB(90, 90, 90)},
                                           {PS_SOLID, 5, RGB(255, 80, 160)}};
        EXPECT_TRUE(d.pens == pens);
        auto font = [](int height, int weight) {
            return FontArgs{height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Segoe UI"};
        };
        const std::vector<FontArgs> fonts = {font(34, 700), font(18, 400), font(18, 400),
                                             font(18, 700)};
        EXPECT_TRUE(d.fonts == fonts);
        EXPECT_GT(d.selections, 0);
        mouse(hwnd, WM_LBUTTONDOWN, 200, 340); // power off for the second round
    }
}

TEST_F(EditorGdi, ManyPaintsAndOpensLeaveNothingBehind) {
    resetDrawing();
    for (int i = 0; i < 300; ++i) {
        // Sweeps the whole range and wraps: i = 100 gives 1.0, i = 101 starts again at 0.
        plugin.setAmount(float(i % 101) / 100.0f);
        // The power flips on every third pass, so both states are painted with many different
        // amounts.
        if (i % 3 == 0) {
            mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
        }
        repaint(hwnd);
        expectClean("paint");
        // Stops at the first bad paint, since a leaked object would fail every later pass as well.
        if (HasFailure()) {
            return;
        }
    }
    // Exactly 3300: eleven objects a paint, ten of them the four brushes, two pens and four fonts
    // checked in the test above. An extra or a missed paint would also break the equality.
    EXPECT_EQ(drawing().created, 300 * 11);

    for (int i = 0; i < 100; ++i) {
        plugin.close();
        ASSERT_EQ(plugin.open(), 1);
        // Closing ends the old window, so its handle has to be looked up again after each open.
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        UpdateWindow(hwnd);
        pump(0);
        expectClean("open and close");
        if (HasFailure()) {
            return;
        }
    }
    // The counts were not reset between the loops: 3300 plus at least one paint for each of 100
    // opens gives 4400. It is a lower bound because the pump may deliver further paints.
    EXPECT_GE(drawing().created, 400 * 11);
}

} // namespace
