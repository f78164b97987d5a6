// A long session through the DLL: audio at 48 kHz in random blocks, the amount
// moved by the host every block, the power toggled now and then by a real
// click on the editor's button, and every second of output compared bit for
// bit with the scalar model. THUDMORE_SOAK_SECONDS sets the length (an hour
// unless told). Blocks and clicks take turns on the main thread, so the model
// knows at which frame each toggle lands.
#include "harness.h"
#include "host.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Feeds the plug-in and a reference model the same input, amounts and toggles, and demands the
// same bits from both. Each pass of the test's loop draws a block size, an amount and a signal
// from one seeded generator, runs the model and then the DLL, and appends both results to parallel
// buffers. Once those hold a full second it is compared and the remainder moved to the front.
// Clicks come only between blocks, so the model's switch flips at the same frame as the editor's.
// The counts and timings gathered on the way feed the closing report and expectations.
constexpr int64_t kRate = 48000;
constexpr int kMaxBlock = 8192;

// Text that does not start with a number reads as 0, and nothing is then processed. A run needs at
// least 3 seconds to reach its first click, which the closing expectations demand.
int64_t soakSeconds() {
    const char* text = std::getenv("THUDMORE_SOAK_SECONDS");
    return text != nullptr ? std::atoll(text) : 3600;
}

// A real click: press and release through the input system, then this
// thread's message loop until the window has had both.
bool click(HWND hwnd) {
    // Without a move flag the events land where the pointer already is, so the caller must have
    // placed it on the button.
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
    bool pressed = false;
    bool released = false;
    const ULONGLONG deadline = GetTickCount64() + 3000;
    // The flags accumulate over passes, since press and release may arrive in different ones. The
    // deadline keeps a lost click from hanging the run.
    while (!(pressed && released) && GetTickCount64() < deadline) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            pressed |= msg.hwnd == hwnd && msg.message == WM_LBUTTONDOWN;
            released |= msg.hwnd == hwnd && msg.message == WM_LBUTTONUP;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The 5 ms limit brings the loop back to the deadline check even if no message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return pressed && released;
}

// The host's input for one block: noise at a random level, a sine, silence or
// clicks, now and then with values no signal should carry.
void fill(std::mt19937_64& rng, float* in0, float* in1, int frames) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float level = std::uniform_real_distribution<float>(0.0f, 3.0f)(rng);
    // Draws 0, 1 and 2 pick silence, a sine and clicks; the other five of the eight give noise.
    switch (rng() % 8) {
    case 0:
        std::fill(in0, in0 + frames, 0.0f);
        std::fill(in1, in1 + frames, 0.0f);
        break;
    case 1: {
        // Radians per frame: at 48 kHz, 0.5 is about 3820 Hz and 0.001 about 7.6 Hz. The phase is
        // drawn afresh for each block, so a sine does not continue from the one before.
        const double step = std::uniform_real_distribution<double>(0.001, 0.5)(rng);
        const double phase = std::uniform_real_distribution<double>(0.0, 6.3)(rng);
        for (int i = 0; i < frames; ++i) {
            in0[i] = level * float(std::sin(phase + step * i));
            in1[i] = level * float(std::cos(phase + step * i));
        }
        break;
    }
    case 2:
        for (int i = 0; i < frames; ++i) {
            in0[i] = rng() % 500 == 0 ? level : 0.0f;
            in1[i] = in0[i];
        }
        break;
    default:
        for (int i = 0; i < frames; ++i) {
            in0[i] = level * unit(rng);
            in1[i] = level * unit(rng);
        }
    }
    // About one block in 200 has up to four samples overwritten, whatever signal it holds. The
    // test on frames also keeps the modulo below from dividing by zero.
    if (rng() % 200 == 0) {
        const float specials[] = {NAN, INFINITY, -INFINITY, FLT_MAX, 1e-40f, -0.0f};
        for (int k = 0; k < 4 && frames > 0; ++k) {
            (rng() % 2 ? in0 : in1)[rng() % unsigned(frames)] = specials[rng() % 6];
        }
    }
}

// Out of 100 draws, 10 give 1 to 16 frames, 45 a power of two, 43 anything up to kMaxBlock, and 2
// give 0, -1 or -2.
int blockSize(std::mt19937_64& rng) {
    const unsigned kind = unsigned(rng() % 100);
    if (kind < 10) {
        return int(rng() % 16) + 1;
    }
    if (kind < 55) {
        return 32 << (rng() % 8); // 32 .. 4096
    }
    if (kind < 98) {
        return int(rng() % kMaxBlock) + 1;
    }
    return -int(rng() % 3); // empty blocks, which change nothing
}

// The amount wanders within 0..1, jumps now and then, and now and then leaves
// the range as only a host can make it.
float nextAmount(std::mt19937_64& rng, float a) {
    // Out of 1000 draws, 10 may leave 0..1, 20 jump within it, 5 land on exactly 0 or 1, and the
    // other 965 take a small step.
    const unsigned kind = unsigned(rng() % 1000);
    if (kind < 10) {
        return std::uniform_real_distribution<float>(-0.5f, 2.0f)(rng);
    }
    if (kind < 30) {
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    }
    if (kind < 35) {
        return float(rng() % 2);
    }
    // The old amount is clamped before the step as well: 1.8 with a step of -0.006 gives 0.994,
    // where clamping the sum alone would give 1.0.
    a = std::clamp(a, 0.0f, 1.0f) + std::normal_distribution<float>(0.0f, 0.01f)(rng);
    return std::clamp(a, 0.0f, 1.0f);
}

// Running totals of the session: blocks includes the empty ones, and seconds includes a shorter
// last one.
struct Figures {
    int64_t frames = 0;
    int64_t blocks = 0;
    int64_t emptyBlocks = 0;
    int64_t inPlaceBlocks = 0;
    int64_t seconds = 0;
    int64_t clicks = 0;
    int64_t mismatchedFrames = 0;
    int64_t mismatchedSeconds = 0;
    // Frame 0 can be a mismatch, so -1 stands for none.
    int64_t firstMismatch = -1;
    int64_t fenceBreaks = 0;
    int64_t inputWrites = 0;
    double dllSeconds = 0;
};

TEST(HostileSoak, LongSessionMatchesTheModelSecondBySecond) {
    const int64_t total = soakSeconds() * kRate;
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    watchAllocations(dll.handle());
    watchDrawing(dll.handle());
    AEffect* effect = dll.newRecord();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    SetForegroundWindow(hwnd);
    pump(100);
    // A client point on the power button, turned into screen coordinates because the real pointer
    // goes there and later clicks rely on it staying.
    POINT onButton = {200, 342};
    ClientToScreen(hwnd, &onButton);
    ASSERT_TRUE(movePointer(onButton, 100));

    reference::Model model;
    Channels ch(kMaxBlock);
    std::vector<float> in0(kMaxBlock), in1(kMaxBlock);
    // One second and a block of each side, from the DLL and from the model.
    const size_t span = size_t(kRate) + kMaxBlock;
    // Fewer than kRate frames are held when a block begins, so at most 47999 + 8192 = 56191 are
    // ever stored, one less than the span.
    std::vector<float> got0(span), got1(span), want0(span), want1(span);
    size_t filled = 0;

    // The fixed seed repeats sizes, signals, amounts and click times with the same standard
    // library. Adding or removing a draw shifts everything after it.
    std::mt19937_64 rng(20240601);
    Figures f;
    float amount = 0.5f;
    int64_t nextClick = kRate * 3;
    Memory memoryEarly;
    Allocations heapEarly;
    const auto wallStart = std::chrono::steady_clock::now();

    // f.seconds still counts only the seconds before this one, so index 10 in the third second is
    // frame 2 * 48000 + 10 = 96010. The first mismatch is printed and later ones are only counted.
    auto compareSecond = [&](size_t n) {
        int64_t bad = 0;
        for (size_t i = 0; i < n; ++i) {
            // Comparing bits tells 0.0 from -0.0 and accepts identical NaNs; == would do neither.
            if (std::memcmp(&got0[i], &want0[i], sizeof(float)) != 0 ||
                std::memcmp(&got1[i], &want1[i], sizeof(float)) != 0) {
                if (f.firstMismatch < 0) {
                    f.firstMismatch = f.seconds * kRate + int64_t(i);
                    ADD_FAILURE() << "frame " << f.firstMismatch << ": " << got0[i] << ", "
                                  << got1[i] << " where the model gives " << want0[i] << ", "
                                  << want1[i];
                }
                ++bad;
            }
        }
        f.mismatchedFrames += bad;
        f.mismatchedSeconds += bad != 0;
        ++f.seconds;
    };

    while (f.frames < total) {
        int frames = blockSize(rng);
        // Cuts the last block so that f.frames ends on exactly total. Zero and negative sizes pass
        // through unchanged.
        frames = int(std::min<int64_t>(frames, total - f.frames));
        amount = nextAmount(rng, amount);
        effect->setParameter(effect, 0, amount);
        ++f.blocks;
        if (frames <= 0) {
            float* none[2] = {static_cast<float*>(noAccessPage()),
                              static_cast<float*>(noAccessPage())};
            // The model sits this call out, so if the DLL changed its audio state here, later
            // blocks could differ.
            effect->processReplacing(effect, none, none, frames);
            ++f.emptyBlocks;
            continue;
        }

        const bool inPlace = rng() % 4 == 0;
        ch.place(frames, f.blocks % 2 == 0);
        fill(rng, in0.data(), in1.data(), frames);
        std::copy(in0.begin(), in0.begin() + frames, ch.inputs[0]);
        std::copy(in1.begin(), in1.begin() + frames, ch.inputs[1]);
        // A frame the DLL leaves unwritten keeps 7.0 instead of plausible output from an earlier
        // block.
        std::fill(ch.outputs[0], ch.outputs[0] + frames, 7.0f);
        std::fill(ch.outputs[1], ch.outputs[1] + frames, 7.0f);
        float** outputs = inPlace ? ch.inputs : ch.outputs;

        // The model reads the private copies, which stay intact when the DLL works in place and
        // overwrites ch.inputs.
        model.process(in0.data(), in1.data(), &want0[filled], &want1[filled], frames, amount);
        const auto t0 = std::chrono::steady_clock::now();
        effect->processReplacing(effect, ch.inputs, outputs, frames);
        f.dllSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        f.fenceBreaks += ch.intact() ? 0 : 1;
        // In place, the inputs are the outputs and are meant to change, so only separate buffers
        // are checked.
        if (!inPlace) {
            // Bits, not values: a NaN input is unequal to itself.
            f.inputWrites += std::memcmp(in0.data(), ch.inputs[0], size_t(frames) * 4) != 0 ||
                             std::memcmp(in1.data(), ch.inputs[1], size_t(frames) * 4) != 0;
        }
        f.inPlaceBlocks += inPlace;
        std::copy(outputs[0], outputs[0] + frames, &got0[filled]);
        std::copy(outputs[1], outputs[1] + frames, &got1[filled]);
        filled += size_t(frames);
        f.frames += frames;

        // Runs at most once per block, as a block is shorter than a second. Under 8192 frames
        // remain, so the copy to the front cannot overlap its source.
        while (filled >= size_t(kRate)) {
            compareSecond(size_t(kRate));
            filled -= size_t(kRate);
            for (auto* v : {&got0, &got1, &want0, &want1}) {
                std::copy(v->begin() + kRate, v->begin() + kRate + int64_t(filled), v->begin());
            }
            pump(0); // the host's loop: paints and whatever else is queued
            // True for one pass only, as each pass adds one second; this is the baseline for the
            // growth checks at the end.
            if (f.seconds == 60) {
                memoryEarly = memoryNow();
                heapEarly = allocations();
            }
        }
        if (f.frames >= nextClick) {
            // Stops the test at once, because after a lost click the model and the DLL would
            // disagree about the power.
            ASSERT_TRUE(click(hwnd)) << "the click never reached the window";
            model.enabled = !model.enabled;
            ++f.clicks;
            // The next click is due 2 to 20 seconds of audio from here.
            nextClick = f.frames + kRate * int64_t(2 + rng() % 19);
        }
    }
    if (filled > 0) {
        compareSecond(filled);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const Memory memoryEnd = memoryNow();
    const Allocations heapEnd = allocations();
    std::printf("soak: %lld frames (%lld s of audio) in %lld blocks (%lld empty, %lld in place), "
                "%lld clicks; %lld mismatched frames in %lld seconds; %.1f s wall, %.1f s in "
                "processReplacing (%.2f ns a frame)\n",
                (long long)f.frames, (long long)f.seconds, (long long)f.blocks,
                (long long)f.emptyBlocks, (long long)f.inPlaceBlocks, (long long)f.clicks,
                (long long)f.mismatchedFrames, (long long)f.mismatchedSeconds, wall, f.dllSeconds,
                1e9 * f.dllSeconds / double(std::max<int64_t>(f.frames, 1)));
    EXPECT_EQ(f.frames, total);
    EXPECT_EQ(f.mismatchedFrames, 0);
    EXPECT_EQ(f.fenceBreaks, 0);
    EXPECT_EQ(f.inputWrites, 0);
    EXPECT_GT(f.clicks, 0);
    // In a shorter session the baseline is either unset or taken at the very end, which leaves no
    // growth to measure.
    if (f.seconds > 60) {
        std::printf("soak: from second 60 to the end, heap %lld -> %lld bytes, private %lld -> "
                    "%lld bytes, DLL heap blocks %lld -> %lld\n",
                    (long long)memoryEarly.heapBytes, (long long)memoryEnd.heapBytes,
                    (long long)memoryEarly.privateBytes, (long long)memoryEnd.privateBytes,
                    (long long)heapEarly.liveBlocks, (long long)heapEnd.liveBlocks);
        EXPECT_EQ(heapEnd.allocations, heapEarly.allocations) << "the session allocated";
        // The byte figures get slack, 64 KiB of heap and 4 MiB of private memory, while the
        // allocation count must not move at all.
        EXPECT_LT(memoryEnd.heapBytes - memoryEarly.heapBytes, 64 * 1024);
        EXPECT_LT(memoryEnd.privateBytes - memoryEarly.privateBytes, 4 << 20);
    }
    const Drawing d = drawing();
    EXPECT_GE(d.paints, f.clicks);
    EXPECT_EQ(d.liveObjects, 0);
    EXPECT_EQ(d.openPaints, 0);
    EXPECT_EQ(dispatch(effect, effClose), 1);
}

} // namespace
