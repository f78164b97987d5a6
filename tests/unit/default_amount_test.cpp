// The amount each edition starts at, as each gives it: the VST 2 plug-in's at
// load, the LV2 port's default, the VST 3 parameter's default as its factory's
// instance reports it, the CLAP one's as a new instance reports it, the
// render tool's without --amount. The README gives
// one value for all of them, and it is 0.5.
#include "clap.h"
#include "options.h"
#include "plugin.h"
#include "ports.h"
#include "vst2.h"
#include "vst3.h"

#include <gtest/gtest.h>

extern "C" vst3::IPluginFactory* GetPluginFactory();
extern "C" const clap::clap_plugin_entry clap_entry;

namespace {

double vst3DefaultAmount() {
    using namespace vst3;
    const Uid cid = makeUid(0xF4C429ED, 0x38FE4D2F, 0x95143549, 0xD564FA11);
    void* obj = nullptr;
    if (GetPluginFactory()->createInstance(cid.bytes, kIEditControllerIid.bytes, &obj) !=
        kResultOk) {
        return -1.0;
    }
    auto* controller = static_cast<IEditController*>(obj);
    ParameterInfo info{};
    const bool found = controller->getParameterInfo(0, info) == kResultOk && info.id == 0;
    const double atStart = controller->getParamNormalized(0);
    controller->release();
    return found && atStart == info.defaultNormalizedValue ? atStart : -1.0;
}

double clapDefaultAmount() {
    using namespace clap;
    clap_entry.init("");
    const auto* factory =
        static_cast<const clap_plugin_factory*>(clap_entry.get_factory(kPluginFactoryId));
    clap_host host{};
    host.version = kVersion;
    host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
    const clap_plugin* plugin = factory->create_plugin(factory, &host, "orvelle.thudmore");
    if (plugin == nullptr || !plugin->init(plugin)) {
        return -1.0;
    }
    const auto* params =
        static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, kExtParams));
    clap_param_info info{};
    double atStart = -1.0;
    const bool found = params->get_info(plugin, 0, &info) && info.id == 0 &&
                       params->get_value(plugin, 0, &atStart);
    plugin->destroy(plugin);
    return found && atStart == info.default_value ? atStart : -1.0;
}

// A process of its own (ctest runs each test alone), so the plug-in's amount
// is still the one it loads with.
TEST(DefaultAmount, IsTheSameInEveryEdition) {
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f), 1);
    const float vst2 = effect->getParameter(effect, 0);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);

    EXPECT_EQ(vst2, 0.5f);
    EXPECT_EQ(thudmore_lv2::kPorts[thudmore_lv2::kAmount].defaultValue, vst2);
    EXPECT_EQ(vst3DefaultAmount(), vst2);
    EXPECT_EQ(clapDefaultAmount(), vst2);
    EXPECT_EQ(Options{}.amount, vst2);
}

} // namespace
