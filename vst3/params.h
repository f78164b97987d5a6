// The VST 3 edition's contract with its hosts: the class ID and the parameter
// table, in one place. The class ID and the parameter IDs are permanent:
// hosts save sessions and automation by them.
#pragma once

#include "../lv2/ports.h" // the factory presets
#include "about.h"
#include "controls.h"
#include "vst3.h"

#include <cstdint>
#include <iterator>

namespace thudmore_vst3 {

// F4C429ED-38FE-4D2F-9514-3549D564FA11
constexpr vst3::Uid kClassId = vst3::makeUid(0xF4C429ED, 0x38FE4D2F, 0x95143549, 0xD564FA11);
constexpr const char* kVendor = thudmore::kVendorName;
constexpr const char* kUrl = "";
constexpr const char* kName = thudmore::kProductName;
constexpr const char* kSubCategories = "Fx|Spatial";
// The interface version the declarations follow, for hosts that show it.
constexpr const char* kSdkVersion = "VST 3.7.9";

// The controls' ids (dsp/controls.h) are the parameter IDs.
enum Param : vst3::ParamID {
    kAmount = thudmore::kAmount,
    kPower = thudmore::kPower,
    kBypass = thudmore::kBypass,
    kParamCount = thudmore::kControlCount
};

struct ParamInfo {
    Param id;
    const char* title;
    int32_t stepCount; // 0: continuous; 1: off or on
    double defaultValue;
    int32_t flags;
};

constexpr int32_t kAutomate = vst3::ParameterInfo::kCanAutomate;

// A parameter from its control. Every value is normalized and plays as it is:
// the amount's 0..1 is the amount, and a switch is on from one half up.
constexpr ParamInfo param(Param id, int32_t flags) {
    const thudmore::Control& c = thudmore::kControls[id];
    return {id, c.name, c.kind == thudmore::ControlKind::toggle ? 1 : 0, c.defaultValue, flags};
}

constexpr bool normalizedIsPlain() {
    for (const thudmore::Control& c : thudmore::kControls) {
        if (c.minimum != 0.0 || c.maximum != 1.0) {
            return false;
        }
    }
    return true;
}
static_assert(normalizedIsPlain(), "a control whose range is not 0..1 needs a mapping");

constexpr ParamInfo kParams[kParamCount] = {
    param(kAmount, kAutomate),
    param(kPower, kAutomate),
    param(kBypass, kAutomate | vst3::ParameterInfo::kIsBypass),
};
static_assert(thudmore::entriesInOrder<&ParamInfo::id>(kParams), "kParams is indexed by Param");

// The factory presets, the LV2 edition's three in its order (of amount), as
// one program list of the root unit. The program change parameter, listed
// after the values, chooses one; its ID is permanent too, and far from the
// values' so a new value never meets it.
constexpr vst3::ParamID kProgramId = 1000;
constexpr vst3::ProgramListID kProgramListId = 1;
inline constexpr const auto& kPresets = thudmore_lv2::kPresets;
constexpr int32_t kPresetCount = static_cast<int32_t>(std::size(kPresets));
constexpr const char* kProgramTitle = "Program";
constexpr int32_t kProgramFlags =
    vst3::ParameterInfo::kIsProgramChange | vst3::ParameterInfo::kIsList;

// The preset a program change's normalized value chooses: 0 the first, 1 the
// last, the rest evenly between (the list's step from k / count up). By
// comparisons alone, which raise no floating-point exception a host may
// have unmasked, for any value but NaN.
struct PresetSteps {
    double from[kPresetCount];
};
constexpr PresetSteps presetSteps() {
    PresetSteps steps{};
    for (int32_t k = 0; k < kPresetCount; ++k) {
        steps.from[k] = static_cast<double>(k) / kPresetCount;
    }
    return steps;
}
inline int32_t presetOf(double normalized) {
    constexpr PresetSteps steps = presetSteps();
    int32_t index = 0;
    while (index + 1 < kPresetCount && normalized >= steps.from[index + 1]) {
        ++index;
    }
    return index;
}

} // namespace thudmore_vst3
