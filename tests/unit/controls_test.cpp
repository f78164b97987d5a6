// The controls' value rules (dsp/controls.h), which the VST 3 and CLAP
// editions both show and read text by: held values, text that reads back as
// the value that plays, in any locale, and refusals.
#include "controls.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace thudmore;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string text(ControlId id, double v) {
    char buffer[32];
    const size_t n = formatControl(id, v, buffer, sizeof buffer);
    return n == 0 ? std::string("(none)") : std::string(buffer, n);
}

TEST(Controls, HeldValues) {
    const struct {
        ControlId id;
        double value, held;
    } cases[] = {
        {kAmount, 0.25, 0.25}, {kAmount, -1.0, 0.0}, {kAmount, 7.0, 1.0},
        {kAmount, kNaN, 0.0},  {kAmount, kInf, 1.0}, {kPower, 0.5, 1.0},
        {kPower, 0.4999, 0.0}, {kPower, kNaN, 0.0},  {kBypass, 3.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(heldControl(c.id, c.value), c.held) << c.id << " " << c.value;
    }
}

TEST(Controls, TextReadsBackAsTheValueThatPlays) {
    // A locale whose decimal point is a comma, where one is installed:
    // the text must not follow it.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
                       std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values = {0.0, 0.5, 1.0, 1.0 / 3.0, 0.1, 1e-45, 1e-300, -0.0};
    for (int i = 0; i < 2000; ++i) {
        values.push_back(unit(rng));
    }
    for (double v : values) {
        const std::string t = text(kAmount, v);
        double back = -1.0;
        ASSERT_TRUE(parseControl(kAmount, t.c_str(), back)) << t;
        EXPECT_EQ(nearestFloat(back), nearestFloat(v)) << t;
        EXPECT_EQ(text(kAmount, back), t);
        EXPECT_EQ(t.find(','), std::string::npos) << t;
    }
    EXPECT_EQ(text(kAmount, 0.5), "0.5");
    EXPECT_EQ(text(kAmount, 2.0), "1");
    EXPECT_EQ(text(kPower, 1.0), "On");
    EXPECT_EQ(text(kBypass, 0.2), "Off");
    EXPECT_EQ(text(kAmount, kNaN), "(none)");
    std::setlocale(LC_ALL, "C");
    if (!comma) {
        GTEST_LOG_(INFO) << "no comma locale installed; the text was checked in C only";
    }
}

TEST(Controls, TextOtherThanTheirsIsRefused) {
    const struct {
        ControlId id;
        const char* text;
    } cases[] = {
        {kAmount, ""},    {kAmount, "0.5x"}, {kAmount, " 0.5"}, {kAmount, "nan"},
        {kAmount, "0,5"}, {kAmount, "On"},   {kPower, "on"},    {kPower, "On "},
        {kPower, "1"},    {kBypass, ""},     {kBypass, "Off!"},
    };
    for (const auto& c : cases) {
        double v = 0.125;
        EXPECT_FALSE(parseControl(c.id, c.text, v)) << c.id << " '" << c.text << "'";
        EXPECT_EQ(v, 0.125);
    }
    double v = 0.0;
    EXPECT_TRUE(parseControl(kAmount, "3", v) && v == 1.0); // held, as a host's value is
    EXPECT_TRUE(parseControl(kPower, "On", v) && v == 1.0);
    EXPECT_TRUE(parseControl(kBypass, "Off", v) && v == 0.0);
}

// Cut to fit and always ended.
TEST(Controls, TextFitsItsField) {
    char small[3];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(formatControl(kAmount, 0.125, small, sizeof small), 2u);
    EXPECT_STREQ(small, "0.");
    EXPECT_EQ(formatControl(kPower, 1.0, small, 1), 0u);
    EXPECT_EQ(small[0], 0);
}

} // namespace
