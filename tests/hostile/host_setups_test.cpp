// Host setups the plug-in did not plan for, against the real DLL: a stale
// close while another instance is open, and the floating-point mode a host
// leaves on its audio thread.
#include "float_bits.h"
#include "harness.h"
#include "host.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Closes of a record closed before, of a host's copy of a record, and of no
// record at all, twice each, while another instance has the window open in
// the middle of a drag with the power off: the window stays and so does the
// state. The open instance's own close then takes them as before.
TEST(HostileHostSetups, StaleClosesLeaveTheWindowAndItsState) {
    Plugin plugin;
    Module dll; // the same module, for records of the test's own
    ASSERT_NE(dll.handle(), nullptr);
    AEffect* closed = dll.newRecord();
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(dispatch(closed, effClose), 1);
    ASSERT_EQ(plugin.open(), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    mouse(hwnd, WM_LBUTTONDOWN, 200, 340); // the power button
    mouse(hwnd, WM_LBUTTONUP, 200, 340);
    ASSERT_TRUE(plugin.bypassed());
    plugin.setAmount(0.5f);
    mouse(hwnd, WM_LBUTTONDOWN, 200, 200); // a drag of the knob begins

    AEffect copy = *closed; // every record reads the same
    const struct {
        const char* name;
        AEffect* record;
    } stale[] = {{"closed", closed}, {"a copy", &copy}, {"null", nullptr}};
    for (const auto& c : stale) {
        SCOPED_TRACE(c.name);
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(closed->dispatcher(c.record, effClose, 0, 0, nullptr, 0.0f), 1);
            EXPECT_TRUE(IsWindow(hwnd));
            EXPECT_EQ(editorWindows(), 1);
            EXPECT_TRUE(plugin.bypassed());
        }
    }
    // Still dragging: 20 pixels up. Sent before any pumping, which would
    // deliver the leave message that ends a drag with the pointer elsewhere.
    mouse(hwnd, WM_MOUSEMOVE, 200, 180);
    EXPECT_EQ(plugin.amount(), 0.005f * 20.0f + 0.5f);
    pump(50); // a destroy left to the message loop would come now
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(editorWindows(), 1);

    EXPECT_EQ(plugin.close(), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(editorWindows(), 0);
    EXPECT_FALSE(plugin.bypassed());
}

// Modes a host may leave set: flushing, directed rounding, unmasked
// exceptions with and without their flags, everything at once.
constexpr unsigned kModes[] = {0x1f80, 0x9f80, 0x1fc0, 0x9fc0, 0x3f80,
                               0x5f80, 0x7f80, 0x0000, 0x003f, 0xffff};

// One block with the caller's mode set around the call; the mode it left.
// Out of line, so no arithmetic of the test moves into the mode.
__attribute__((noinline)) unsigned processUnder(unsigned mode, AEffect* effect, float** inputs,
                                                float** outputs, int frames) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    effect->processReplacing(effect, inputs, outputs, frames);
    const unsigned left = _mm_getcsr();
    _mm_setcsr(saved);
    return left;
}

// Noise with subnormal, NaN and infinite samples through the DLL in every
// mode, against the model run in the default mode; the caller's mode comes
// back after every call, flags included.
TEST(HostileHostSetups, TheCallersFloatingPointModeChangesNoBit) {
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    AEffect* effect = dll.newRecord();
    ASSERT_NE(effect, nullptr);
    effect->setParameter(effect, 0, 0.45f);
    reference::Model model;
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> sample(-3.0f, 3.0f);
    const float specials[] = {NAN, -INFINITY, INFINITY, 1e-40f, -3e-39f, 3e38f};
    for (unsigned mode : kModes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (int frames : {1, 300, 1747}) {
            const size_t n = static_cast<size_t>(frames);
            std::vector<float> in0(n), in1(n);
            for (size_t i = 0; i < in0.size(); ++i) {
                in0[i] = i % 13 == 0 ? specials[rng() % 6] : sample(rng);
                in1[i] = i % 5 == 0 ? in0[i] * -1e-39f : sample(rng);
            }
            std::vector<float> out0(in0.size()), out1(in0.size());
            std::vector<float> want0(in0.size()), want1(in0.size());
            float* inputs[2] = {in0.data(), in1.data()};
            float* outputs[2] = {out0.data(), out1.data()};
            EXPECT_EQ(processUnder(mode, effect, inputs, outputs, frames), mode);
            model.process(in0.data(), in1.data(), want0.data(), want1.data(), frames, 0.45f);
            int differing = 0;
            for (size_t i = 0; i < in0.size(); ++i) {
                differing += bitsOf(out0[i]) != bitsOf(want0[i]) ? 1 : 0;
                differing += bitsOf(out1[i]) != bitsOf(want1[i]) ? 1 : 0;
            }
            EXPECT_EQ(differing, 0) << "in a block of " << frames;
        }
    }
    EXPECT_EQ(dispatch(effect, effClose), 1);
}

} // namespace
