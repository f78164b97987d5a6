// The amount each edition starts at is set where that edition is: the VST 2
// plug-in's at load, the LV2 port's default, the render tool's without
// --amount. The README gives one value for all three.
#include "options.h"
#include "plugin.h"
#include "ports.h"
#include "vst2.h"

#include <gtest/gtest.h>

namespace {

// A process of its own (ctest runs each test alone), so the plug-in's amount
// is still the one it loads with.
TEST(DefaultAmount, IsTheSameInEveryEdition) {
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f), 1);
    const float vst2 = effect->getParameter(effect, 0);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);

    EXPECT_EQ(thudmore_lv2::kPorts[thudmore_lv2::kAmount].defaultValue, vst2);
    EXPECT_EQ(Options{}.amount, vst2);
}

} // namespace
