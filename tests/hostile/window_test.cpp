// The editor window under a hostile host: parameters set and blocks processed
// from other threads while the window and the knob are dragged, messages with
// extreme parameters, and paints at a size and amounts only a host makes.
#include "bypass.h"
#include "harness.h"
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

LPARAM point(int x, int y) {
    return LPARAM(uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF));
}

void button(DWORD flag) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    SendInput(1, &input, sizeof(input));
}

class HostileWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(dll.handle(), nullptr);
        watchDrawing(dll.handle());
        effect = dll.newRecord();
        ASSERT_NE(effect, nullptr);
        ASSERT_EQ(dispatch(effect, effOpen), 1);
        hwnd = editorWindow();
        ASSERT_NE(hwnd, nullptr);
        UpdateWindow(hwnd);
    }

    void TearDown() override {
        if (effect != nullptr) {
            dispatch(effect, effClose);
        }
    }

    void expectDrawingBalanced(const char* when) {
        const Drawing d = drawing();
        EXPECT_EQ(d.liveObjects, 0) << when;
        EXPECT_EQ(d.openPaints, 0) << when;
        EXPECT_EQ(d.foreignDeletes, 0) << when;
    }

    Module dll;
    AEffect* effect = nullptr;
    HWND hwnd = nullptr;
};

// What the other threads do while the main thread's window is dragged.
struct Traffic {
    static constexpr float kHostAmounts[] = {0.0f, 0.25f, 1.0f, -1.25f, 2.5f, 1e-30f, 0.75f};

    std::atomic<bool> stop{false};
    std::atomic<long> strangeAmounts{0};
    std::atomic<long> badSamples{0};
    std::atomic<long> fenceBreaks{0};
    std::atomic<long> blocks{0};
    std::vector<std::thread> threads;

    // An amount is one a host stored or one a drag step made, within 0..1.
    static bool plausible(float a) {
        return (a >= 0.0f && a <= 1.0f) ||
               std::find(std::begin(kHostAmounts), std::end(kHostAmounts), a) !=
                   std::end(kHostAmounts);
    }

    void start(AEffect* host, AEffect* first, AEffect* second) {
        threads.emplace_back([this, host] {
            for (size_t i = 0; !stop; ++i) {
                host->setParameter(host, 0, kHostAmounts[i % std::size(kHostAmounts)]);
                if (!plausible(host->getParameter(host, 0))) {
                    ++strangeAmounts;
                }
                std::this_thread::yield();
            }
        });
        for (AEffect* effect : {first, second}) {
            threads.emplace_back([this, effect] {
                Channels ch(2048);
                std::mt19937 rng(unsigned(reinterpret_cast<uintptr_t>(effect)));
                std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
                for (int b = 0; !stop; ++b) {
                    const int frames = int(rng() % 2048) + 1;
                    ch.place(frames, b % 2 == 0);
                    for (int i = 0; i < frames; ++i) {
                        ch.inputs[0][i] = sample(rng);
                        ch.inputs[1][i] = sample(rng);
                    }
                    effect->processReplacing(effect, ch.inputs, ch.outputs, frames);
                    for (int i = 0; i < frames; ++i) {
                        for (float y : {ch.outputs[0][i], ch.outputs[1][i]}) {
                            if (!(std::fabs(y) <= 1.0f)) {
                                ++badSamples;
                            }
                        }
                    }
                    fenceBreaks += ch.intact() ? 0 : 1;
                    ++blocks;
                }
            });
        }
    }

    void finish() {
        stop = true;
        for (std::thread& t : threads) {
            t.join();
        }
    }
};

TEST_F(HostileWindow, OtherThreadsRunWhileTheWindowAndTheKnobAreDragged) {
    AEffect* second = dll.newRecord();
    ASSERT_NE(second, nullptr);
    Traffic traffic;
    traffic.start(effect, effect, second);

    // The title bar dragged with the real pointer: the main thread sits in
    // the system's move loop meanwhile.
    SetForegroundWindow(hwnd);
    pump(100);
    RECT before;
    GetWindowRect(hwnd, &before);
    POINT client = {0, 0};
    ClientToScreen(hwnd, &client);
    const POINT grip = {before.left + 100, (before.top + client.y) / 2};
    std::thread user([grip] {
        Sleep(100);
        pointerTo(grip);
        Sleep(100);
        button(MOUSEEVENTF_LEFTDOWN);
        Sleep(100);
        for (int i = 1; i <= 20; ++i) {
            pointerTo({grip.x + 5 * i, grip.y + 3 * i});
            Sleep(30);
        }
        button(MOUSEEVENTF_LEFTUP);
    });
    pump(1500);
    user.join();
    pump(100);
    RECT after;
    GetWindowRect(hwnd, &after);
    EXPECT_EQ(after.left - before.left, 100);
    EXPECT_EQ(after.top - before.top, 60);

    // The knob dragged by posted messages while the host moves the window about.
    std::mt19937 rng(5);
    int y = 250;
    PostMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, point(200, y));
    for (int step = 0; step < 400; ++step) {
        y = std::clamp(y + int(rng() % 21) - 10, 150, 300);
        PostMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, point(200, y));
        if (step % 25 == 0) {
            SetWindowPos(hwnd, nullptr, 100 + int(rng() % 500), 100 + int(rng() % 300), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
        }
        pump(0);
        if (step % 10 == 0) {
            UpdateWindow(hwnd);
        }
    }
    PostMessageA(hwnd, WM_LBUTTONUP, 0, point(200, y));
    pump(50);
    traffic.finish();

    EXPECT_GT(traffic.blocks, 0);
    EXPECT_EQ(traffic.strangeAmounts, 0);
    EXPECT_EQ(traffic.badSamples, 0);
    EXPECT_EQ(traffic.fenceBreaks, 0);
    expectDrawingBalanced("after the drags");
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // With the other threads gone, a drag step is exact again.
    effect->setParameter(effect, 0, 0.5f);
    mouse(hwnd, WM_LBUTTONDOWN, 200, 200);
    mouse(hwnd, WM_MOUSEMOVE, 200, 180);
    mouse(hwnd, WM_LBUTTONUP, 200, 180);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.005f * 20.0f + 0.5f);
    dispatch(second, effClose);
}

struct Message {
    UINT message;
    LPARAM lParam;
    float amount; // after the message
    bool bypassed;
};

struct ExtremeCase {
    const char* name;
    std::vector<Message> messages;
};

std::string extremeName(const ::testing::TestParamInfo<ExtremeCase>& param) {
    return param.param.name;
}

class HostileWindowMessages : public HostileWindow,
                              public ::testing::WithParamInterface<ExtremeCase> {};

constexpr UINT down = WM_LBUTTONDOWN, move = WM_MOUSEMOVE, up = WM_LBUTTONUP;
constexpr LPARAM kHigh = LPARAM(~uint64_t{0xFFFFFFFF}); // bits above the 32 the point uses

// Each case starts at amount 0.5, power on, no drag; messages are sent
// straight to the window, as a host's message loop would deliver them.
TEST_P(HostileWindowMessages, PointsAreTheLow32BitsAsUnsignedPairs) {
    effect->setParameter(effect, 0, 0.5f);
    int index = 0;
    for (const Message& m : GetParam().messages) {
        EXPECT_EQ(SendMessageA(hwnd, m.message, m.message == down ? MK_LBUTTON : 0, m.lParam), 0);
        EXPECT_EQ(effect->getParameter(effect, 0), m.amount) << "message " << index;
        EXPECT_EQ(bypassed(effect), m.bypassed) << "message " << index;
        ++index;
    }
    pump(20);
    expectDrawingBalanced("after the messages");
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileWindowMessages,
    ::testing::Values(
        // y 65535 is far below, not one pixel above: 65535 pixels up clamps at 1.
        ExtremeCase{"ZeroAndAllOnes",
                    {{down, 0, 0.5f, false},
                     {move, 0xFFFFFFFF, 0.0f, false},
                     {move, 0, 1.0f, false},
                     {up, 0xFFFFFFFF, 1.0f, false},
                     {move, 0xFFFFFFFF, 1.0f, false}}},
        ExtremeCase{"CornerAt65535",
                    {{down, point(65535, 65535), 0.5f, false},
                     {move, point(65535, 65515), 0.6f, false},
                     {move, point(0, 0), 1.0f, false}}},
        ExtremeCase{"HighBitsAreIgnored",
                    {{down, kHigh | point(200, 340), 0.5f, true},
                     {down, kHigh | point(200, 200), 0.5f, true},
                     {move, kHigh | point(200, 180), 0.6f, true},
                     {up, kHigh, 0.6f, true},
                     {down, LPARAM(uint64_t{1} << 63) | point(255, 365), 0.6f, false}}},
        // Negative client coordinates arrive as 65535 and below: outside the button.
        ExtremeCase{"NegativeIsFarAway",
                    {{down, point(-1, 340), 0.5f, false},
                     {move, point(-1, 320), 0.6f, false},
                     {down, point(200, -1), 0.6f, false},
                     {move, point(200, 0), 1.0f, false}}}),
    extremeName);

// Messages the window hands to the default handling, with parameters at
// their extremes: none may change the state or take the window down.
TEST_F(HostileWindow, OtherMessagesWithExtremeParametersChangeNothing) {
    effect->setParameter(effect, 0, 0.5f);
    const WPARAM wParams[] = {0, 0xFFFFFFFF, WPARAM(~uint64_t{0})};
    const LPARAM lParams[] = {0, 0xFFFFFFFF, point(65535, 65535), 0x7FFF7FFF, LPARAM(-1)};
    const UINT messages[] = {WM_NCHITTEST,   WM_NCMOUSEMOVE, WM_SETCURSOR, WM_MOUSEWHEEL,
                             WM_MOUSEHWHEEL, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONDOWN,
                             WM_KEYDOWN,     WM_KEYUP,       WM_CHAR,      WM_SIZE,
                             WM_MOVE,        WM_PAINT,       WM_CLOSE,     WM_MOUSELEAVE,
                             WM_TIMER,       WM_USER,        WM_APP + 77};
    for (UINT message : messages) {
        for (WPARAM w : wParams) {
            for (LPARAM l : lParams) {
                SendMessageA(hwnd, message, w, l);
            }
        }
    }
    for (WPARAM command : {WPARAM(SC_CLOSE), WPARAM(SC_CLOSE | 0xF), WPARAM(0xFFF0)}) {
        for (LPARAM l : lParams) {
            SendMessageA(hwnd, WM_SYSCOMMAND, command, l);
        }
    }
    pump(50);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(effect->getParameter(effect, 0), 0.5f);
    EXPECT_FALSE(bypassed(effect));
    expectDrawingBalanced("after the messages");
}

// The system keeps a top-level window within the screen's track size; a host
// that answers the size query itself can make it as large as it likes.
WNDPROC pluginProc = nullptr;
LRESULT CALLBACK roomyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallWindowProcA(pluginProc, hwnd, message, wParam, lParam);
    if (message == WM_GETMINMAXINFO) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMaxTrackSize = {8000, 8000};
        info->ptMaxSize = {8000, 8000};
    }
    return result;
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(HostileWindow, PaintFillsAWindowOf4000By4000) {
    pluginProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(roomyProc)));
    SetWindowPos(hwnd, nullptr, 0, 0, 4000, 4000, SWP_NOMOVE | SWP_NOZORDER);
    RECT client;
    GetClientRect(hwnd, &client);
    ASSERT_GT(client.right, 3900);
    ASSERT_GT(client.bottom, 3900);

    const Image image = repaint(hwnd);
    const Drawing d = drawing();
    EXPECT_TRUE(sameRect(d.firstFill, client)) << "the background fill is not the client area";
    EXPECT_TRUE(sameRect(d.paintClient, client));
    expectDrawingBalanced("after the paint");
    // Only what the screen shows can be read back.
    EXPECT_EQ(image.at(0, 0), rgb(15, 15, 15));
    EXPECT_EQ(image.at(1200, 900), rgb(15, 15, 15));
    EXPECT_EQ(image.at(200, 124), rgb(255, 60, 150));
    EXPECT_EQ(image.at(150, 325), rgb(255, 70, 160));
    SetWindowPos(hwnd, nullptr, 0, 0, 420, 430, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pluginProc));
}

// Pointer-coloured pixels below the title: the pointer, if there is one.
std::vector<POINT> pointerPixels(const Image& image) {
    std::vector<POINT> found;
    for (int y = 100; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) == rgb(255, 80, 160)) {
                found.push_back({x, y});
            }
        }
    }
    return found;
}

// Amounts only a host can set. Where 270 * a has no angle there is no
// pointer; any other amount draws one no longer than its 50 pixels.
TEST_F(HostileWindow, PaintsAtAmountsOnlyAHostSets) {
    struct Case {
        float amount;
        bool pointer;
    };
    for (Case c : {Case{NAN, false}, Case{INFINITY, false}, Case{-INFINITY, false},
                   Case{FLT_MAX, false}, Case{-FLT_MAX, false}, Case{1e30f, true},
                   Case{-1e30f, true}, Case{1e-45f, true}, Case{1.5f, true}}) {
        effect->setParameter(effect, 0, c.amount);
        const std::vector<POINT> pixels = pointerPixels(repaint(hwnd));
        EXPECT_EQ(!pixels.empty(), c.pointer) << "amount " << c.amount;
        for (POINT p : pixels) {
            const double distance = std::hypot(p.x - 200, p.y - 200);
            ASSERT_LT(distance, 54.0)
                << "amount " << c.amount << ": a pointer pixel at (" << p.x << ", " << p.y << ")";
        }
        expectDrawingBalanced("after the paint");
    }
}

} // namespace
