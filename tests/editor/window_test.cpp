// The window as created, its lifetime, and its answers to mouse and close
// messages sent straight to it.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

class EditorWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(plugin.open(), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
    }

    Plugin plugin;
    HWND hwnd = nullptr;
};

// The class and the window belong to the DLL's own module, not the host's, so
// that two copies of the DLL in one process keep apart.
TEST_F(EditorWindow, IsATopLevelCaptionWindowOfItsOwnModule) {
    HINSTANCE own = plugin.module();
    char text[64] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    EXPECT_STREQ(text, "Thudmore");

    // Windows adds the visible and clip-siblings bits to a shown top-level
    // window, and the edge bit to any captioned one.
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
    EXPECT_EQ(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS), DWORD(WS_CAPTION));
    EXPECT_TRUE(style & WS_VISIBLE);
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & ~DWORD(WS_EX_WINDOWEDGE), 0u);

    RECT outer;
    GetWindowRect(hwnd, &outer);
    EXPECT_EQ(outer.left, 300);
    EXPECT_EQ(outer.top, 200);
    EXPECT_EQ(outer.right - outer.left, 420);
    EXPECT_EQ(outer.bottom - outer.top, 430);

    EXPECT_EQ(GetParent(hwnd), nullptr);
    EXPECT_EQ(GetWindow(hwnd, GW_OWNER), nullptr);
    EXPECT_EQ(GetMenu(hwnd), nullptr);
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE)), own);

    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(own, "PunchwellGUI", &wc));
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "PunchwellGUI", &wc));
    ASSERT_TRUE(GetClassInfoA(own, "PunchwellGUI", &wc));
    EXPECT_EQ(wc.style, 0u);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.hCursor, nullptr);
    EXPECT_EQ(wc.hbrBackground, nullptr);
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    EXPECT_EQ(wc.hInstance, own);
    EXPECT_TRUE(plugin.contains(reinterpret_cast<const void*>(wc.lpfnWndProc)));
}

TEST_F(EditorWindow, SecondOpenNeitherMakesNorShowsAWindow) {
    ShowWindow(hwnd, SW_HIDE);
    EXPECT_EQ(plugin.open(), 1);
    EXPECT_EQ(editorWindow(), hwnd);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(EditorWindow, CloseCommandsAreSwallowed) {
    EXPECT_EQ(SendMessageA(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    // The low four bits of a system command are the system's own.
    EXPECT_EQ(SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE | 0x3, 0), 0);
    pump(50);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(editorWindow(), hwnd);
}

TEST_F(EditorWindow, OtherSystemCommandsReachTheDefaultHandling) {
    SendMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(hwnd));
}

TEST_F(EditorWindow, CloseDestroysTheWindowAndLeavesNoClass) {
    EXPECT_EQ(plugin.close(), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(editorWindow(), nullptr);
    WNDCLASSA wc;
    EXPECT_FALSE(GetClassInfoA(plugin.module(), "PunchwellGUI", &wc));
    EXPECT_EQ(plugin.close(), 1); // no window: nothing to destroy

    ASSERT_EQ(plugin.open(), 1);
    EXPECT_NE(editorWindow(), nullptr);
}

TEST_F(EditorWindow, PowerButtonBypassesAndCloseTurnsItBackOn) {
    EXPECT_FALSE(plugin.bypassed());
    mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
    mouse(hwnd, WM_LBUTTONUP, 200, 340);
    EXPECT_TRUE(plugin.bypassed());
    mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
    EXPECT_FALSE(plugin.bypassed());
    mouse(hwnd, WM_LBUTTONDOWN, 200, 340);
    EXPECT_TRUE(plugin.bypassed());

    plugin.close();
    EXPECT_FALSE(plugin.bypassed());
}

TEST_F(EditorWindow, CloseEndsADrag) {
    plugin.setAmount(0.5f);
    mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
    plugin.close();
    ASSERT_EQ(plugin.open(), 1);
    hwnd = editorWindow();
    mouse(hwnd, WM_MOUSEMOVE, 200, 100);
    EXPECT_EQ(plugin.amount(), 0.5f);
}

// Messages sent in order to a fresh window at amount 0.5; after each one the
// amount and the power state are checked.
struct Step {
    UINT message;
    int x, y;
    float amount;
    bool bypassed;
};

struct InputCase {
    const char* name;
    std::vector<Step> steps;
};

std::string caseName(const ::testing::TestParamInfo<InputCase>& info) {
    return info.param.name;
}

class EditorInput : public EditorWindow, public ::testing::WithParamInterface<InputCase> {};

TEST_P(EditorInput, FollowsTheMessageTable) {
    plugin.setAmount(0.5f);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(mouse(hwnd, step.message, step.x, step.y), 0);
        EXPECT_FLOAT_EQ(plugin.amount(), step.amount) << "step " << index;
        EXPECT_EQ(plugin.bypassed(), step.bypassed) << "step " << index;
        ++index;
    }
}

constexpr UINT down = WM_LBUTTONDOWN, move = WM_MOUSEMOVE, up = WM_LBUTTONUP;

INSTANTIATE_TEST_SUITE_P(
    Table, EditorInput,
    ::testing::Values(InputCase{"DragUpThenClampAtZero",
                                {{down, 200, 200, 0.5f, false},
                                 {move, 200, 180, 0.6f, false},
                                 {move, 200, 400, 0.0f, false}}},
                      InputCase{"ClampForgetsOvershoot",
                                {{down, 200, 200, 0.5f, false},
                                 {move, 200, 50, 1.0f, false},
                                 {move, 200, 60, 0.95f, false}}},
                      InputCase{"MoveWithoutPressDoesNothing",
                                {{move, 200, 100, 0.5f, false}, {move, 200, 300, 0.5f, false}}},
                      InputCase{"ReleaseEndsTheDrag",
                                {{down, 10, 10, 0.5f, false},
                                 {move, 10, 0, 0.55f, false},
                                 {up, 10, 0, 0.55f, false},
                                 {move, 10, 100, 0.55f, false}}},
                      InputCase{"OnlyVerticalMovementCounts",
                                {{down, 100, 200, 0.5f, false}, {move, 390, 200, 0.5f, false}}},
                      // y above 32767 is a large positive number, not a negative one.
                      InputCase{"CoordinatesAreUnsigned",
                                {{down, 200, 200, 0.5f, false}, {move, 200, 0xFFFF, 0.0f, false}}},
                      InputCase{"HitAreaCornersToggle",
                                {{down, 145, 320, 0.5f, true},
                                 {down, 255, 320, 0.5f, false},
                                 {down, 145, 365, 0.5f, true},
                                 {down, 255, 365, 0.5f, false},
                                 {move, 200, 0, 0.5f, false}}},
                      InputCase{"JustOutsideTheHitAreaDrags",
                                {{down, 144, 340, 0.5f, false},
                                 {move, 144, 330, 0.55f, false},
                                 {down, 200, 366, 0.55f, false},
                                 {move, 200, 356, 0.6f, false},
                                 {down, 256, 340, 0.6f, false},
                                 {move, 256, 330, 0.65f, false},
                                 {down, 200, 319, 0.65f, false},
                                 {move, 200, 309, 0.7f, false}}},
                      // A press on the button during a drag toggles and leaves the drag going.
                      InputCase{"ButtonPressDuringADrag",
                                {{down, 200, 200, 0.5f, false},
                                 {down, 200, 340, 0.5f, true},
                                 {move, 200, 180, 0.6f, true}}},
                      // Leaving the window ends a drag; a release outside is never seen.
                      InputCase{"LeavingEndsTheDrag",
                                {{down, 200, 200, 0.5f, false},
                                 {move, 200, 190, 0.55f, false},
                                 {WM_MOUSELEAVE, 0, 0, 0.55f, false},
                                 {move, 200, 100, 0.55f, false}}}),
    caseName);

// Each step adds to the amount in single precision, so forty one-pixel steps
// land elsewhere than one forty-pixel step would.
TEST_F(EditorWindow, EachDragStepAddsInSinglePrecision) {
    float expected = 0.3f;
    plugin.setAmount(expected);
    mouse(hwnd, WM_LBUTTONDOWN, 200, 300);
    for (int y = 299; y >= 260; --y) {
        mouse(hwnd, WM_MOUSEMOVE, 200, y);
        expected = 0.005f * 1.0f + expected;
        ASSERT_EQ(plugin.amount(), expected) << "at y " << y;
    }
    EXPECT_NE(expected, 0.005f * 40.0f + 0.3f);
}

// Only the host can set amounts outside 0..1; the first drag step clamps them.
TEST_F(EditorWindow, DragClampsAHostAmountOutsideTheRange) {
    plugin.setAmount(1.5f);
    mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
    EXPECT_EQ(plugin.amount(), 1.5f);
    mouse(hwnd, WM_MOUSEMOVE, 200, 201);
    EXPECT_EQ(plugin.amount(), 1.0f);
    plugin.setAmount(-0.5f);
    mouse(hwnd, WM_MOUSEMOVE, 200, 199);
    EXPECT_EQ(plugin.amount(), 0.0f);
}

// A host amount with no value to add to starts a drag from the nearer end of
// 0..1 (NaN from 0), then the drag goes on as from that end; a finite amount
// beyond the range, however large, is clamped at the first step as before.
TEST_F(EditorWindow, DragFromAHostAmountWithoutAValue) {
    struct Case {
        float amount;
        int pixelsUp;
        float after;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (Case c : {Case{nan, 20, 0.005f * 20.0f + 0.0f}, Case{nan, -20, 0.0f},
                   Case{-nan, 20, 0.005f * 20.0f + 0.0f}, Case{inf, -20, 0.005f * -20.0f + 1.0f},
                   Case{inf, 20, 1.0f}, Case{-inf, 20, 0.005f * 20.0f + 0.0f},
                   Case{-inf, -20, 0.0f}, Case{1e30f, -20, 1.0f}, Case{-1e30f, 20, 0.0f},
                   Case{std::numeric_limits<float>::max(), -20, 1.0f}}) {
        plugin.setAmount(c.amount);
        mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
        mouse(hwnd, WM_MOUSEMOVE, 200, 200 - c.pixelsUp);
        EXPECT_EQ(plugin.amount(), c.after) << "from " << c.amount << ", " << c.pixelsUp << " up";
        mouse(hwnd, WM_MOUSEMOVE, 200, 200 - c.pixelsUp - 10);
        EXPECT_FLOAT_EQ(plugin.amount(), std::min(1.0f, std::max(0.0f, c.after + 0.05f)))
            << "the next step from " << c.amount;
        mouse(hwnd, WM_LBUTTONUP, 200, 200);
    }
}

} // namespace
