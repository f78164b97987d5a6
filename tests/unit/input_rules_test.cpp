// The per-instance windows' input rules (ui/input.h) without a window: what
// gestures a run of presses, moves, wheel steps and keys gives, for the cases
// the windows' own tests through the X server and Wine do not reach (clock
// wraps, ends of the range, amounts without a value, Shift changed mid-drag).
#include "input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using ui_input::Control;
using ui_input::Input;
using ui_input::Key;

struct Gesture {
    Control control;
    std::vector<double> values;
    bool ended = false;
};

// Records the gestures; like a window's owner, it holds each value at once.
struct Recorder final : ui_input::Edits {
    void begin(Control control) override { gestures.push_back({control, {}, false}); }
    void perform(Control control, double value) override {
        EXPECT_FALSE(gestures.empty());
        EXPECT_EQ(gestures.back().control, control);
        gestures.back().values.push_back(value);
        (control == Control::amount ? amount : power) = value;
    }
    void end(Control control) override {
        EXPECT_EQ(gestures.back().control, control);
        gestures.back().ended = true;
    }

    std::vector<Gesture> gestures;
    double amount = 0.5;
    double power = 1.0;
};

struct Click {
    int x, y;
    uint32_t ms;
};

// Presses and releases in turn: which of them went to the default.
TEST(InputRules, DoubleClickNeedsTheKnobTheTimeAndThePlace) {
    const struct {
        const char* what;
        std::vector<Click> clicks;
        std::vector<bool> toDefault; // per click
    } cases[] = {
        {"quick, on the knob", {{200, 200, 1000}, {201, 202, 1300}}, {false, true}},
        {"too slow", {{200, 200, 1000}, {200, 200, 1401}}, {false, false}},
        {"just in time", {{200, 200, 1000}, {200, 200, 1400}}, {false, true}},
        {"moved away", {{200, 200, 1000}, {205, 200, 1100}}, {false, false}},
        {"beside the knob", {{300, 300, 1000}, {300, 300, 1100}}, {false, false}},
        {"three clicks", {{200, 200, 0}, {200, 200, 100}, {200, 200, 200}}, {false, true, false}},
        {"four clicks",
         {{200, 200, 0}, {200, 200, 100}, {200, 200, 200}, {200, 200, 300}},
         {false, true, false, true}},
        {"across the clock's wrap", {{200, 200, 0xFFFFFF00u}, {200, 200, 0x40}}, {false, true}},
        {"after the button", {{200, 340, 1000}, {200, 200, 1100}}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        Input input(r);
        std::vector<bool> toDefault;
        for (const Click& click : c.clicks) {
            const size_t before = r.gestures.size();
            r.amount = 0.8;
            input.press(click.x, click.y, click.ms, false, float(r.amount), r.power >= 0.5);
            input.release();
            ASSERT_EQ(r.gestures.size(), before + 1);
            const Gesture& g = r.gestures.back();
            EXPECT_TRUE(g.ended);
            toDefault.push_back(g.control == Control::amount && g.values == std::vector{0.5});
        }
        EXPECT_EQ(toDefault, c.toDefault);
    }
}

// One step from an amount: each one gesture with one value, held to 0..1.
TEST(InputRules, WheelAndKeysStepFromTheAmount) {
    using limits = std::numeric_limits<float>;
    enum class Do { wheel, key };
    const struct {
        float from;
        Do what;
        double notches;
        Key key;
        bool shift;
        double to;
    } cases[] = {
        {0.5f, Do::wheel, 1, Key::up, false, 0.51},
        {0.5f, Do::wheel, -1, Key::up, true, 0.499},
        {0.5f, Do::wheel, 0.5, Key::up, false, 0.505}, // part of a notch
        {0.5f, Do::wheel, 3, Key::up, false, 0.53},    // a burst in one event
        {0.995f, Do::wheel, 1, Key::up, false, 1.0},
        {0.0f, Do::wheel, -1, Key::up, false, 0.0},
        {limits::quiet_NaN(), Do::wheel, 1, Key::up, false, 0.01},
        {limits::infinity(), Do::wheel, -1, Key::up, false, 0.99},
        {0.5f, Do::key, 0, Key::up, false, 0.51},
        {0.5f, Do::key, 0, Key::right, true, 0.501},
        {0.5f, Do::key, 0, Key::down, false, 0.49},
        {0.5f, Do::key, 0, Key::left, true, 0.499},
        {0.95f, Do::key, 0, Key::pageUp, false, 1.0},
        {0.5f, Do::key, 0, Key::pageDown, false, 0.4},
        {0.3f, Do::key, 0, Key::home, true, 0.0},
        {0.3f, Do::key, 0, Key::end, false, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << int(c.key) << " wheel "
                                        << c.notches << " shift " << c.shift);
        Recorder r;
        Input input(r);
        if (c.what == Do::wheel) {
            input.wheel(c.notches, c.shift, c.from);
        } else {
            input.key(c.key, c.shift, c.from);
        }
        ASSERT_EQ(r.gestures.size(), 1u);
        EXPECT_TRUE(r.gestures[0].ended);
        ASSERT_EQ(r.gestures[0].values.size(), 1u);
        EXPECT_NEAR(r.gestures[0].values[0], c.to, 1e-6);
        EXPECT_EQ(r.gestures[0].values[0], double(float(r.gestures[0].values[0]))); // a float
    }
}

// Mid-drag the drag has the amount: the wheel and keys do nothing, Shift
// pressed or let go counts on from where the drag is, and a host's new value
// (automation) becomes the anchor without leaving the fine mode.
TEST(InputRules, DuringADrag) {
    Recorder r;
    Input input(r);
    input.press(300, 100, 0, false, 0.5f, true);
    input.move(90, false); // 10 plain pixels: 0.55
    input.wheel(1, false, float(r.amount));
    input.key(Key::end, false, float(r.amount));
    input.move(80, true);  // 10 fine pixels: 0.555
    input.move(70, false); // 10 plain pixels: 0.605
    input.shown(0.2f);
    input.move(60, false); // 0.25
    input.move(60, true);  // Shift alone moves nothing
    input.move(40, true);  // 20 fine pixels: 0.26
    input.release();
    ASSERT_EQ(r.gestures.size(), 1u);
    EXPECT_TRUE(r.gestures[0].ended);
    const std::vector<double> expected = {0.55, 0.555, 0.605, 0.25, 0.26};
    ASSERT_EQ(r.gestures[0].values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(r.gestures[0].values[i], expected[i], 1e-6) << "value " << i;
    }
    // After the release, a move turns nothing and the wheel works again.
    input.move(0, false);
    input.wheel(1, false, float(r.amount));
    ASSERT_EQ(r.gestures.size(), 2u);
}

} // namespace
