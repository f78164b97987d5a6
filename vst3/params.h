// The VST 3 edition's contract with its hosts: the class ID and the parameter
// table, in one place. The class ID and the parameter IDs are permanent:
// hosts save sessions and automation by them.
#pragma once

#include "vst3.h"

#include <cstdint>

namespace thudmore_vst3 {

// F4C429ED-38FE-4D2F-9514-3549D564FA11
constexpr vst3::Uid kClassId = vst3::makeUid(0xF4C429ED, 0x38FE4D2F, 0x95143549, 0xD564FA11);
constexpr const char* kVendor = "Orvelle";
constexpr const char* kUrl = "";
constexpr const char* kName = "Thudmore";
constexpr const char* kSubCategories = "Fx|Spatial";
// The interface version the declarations follow, for hosts that show it.
constexpr const char* kSdkVersion = "VST 3.7.9";

enum Param : vst3::ParamID { kAmount, kPower, kBypass, kParamCount };

struct ParamInfo {
    Param id;
    const char16_t* title;
    int32_t stepCount; // 0: continuous; 1: off or on
    double defaultValue;
    int32_t flags;
};

constexpr int32_t kAutomate = vst3::ParameterInfo::kCanAutomate;

// Every value is normalized and plays as it is: the amount's 0..1 is the
// amount, and a switch is on from one half up.
constexpr ParamInfo kParams[kParamCount] = {
    {kAmount, u"Amount", 0, 0.5, kAutomate},
    {kPower, u"Power", 1, 1.0, kAutomate},
    {kBypass, u"Bypass", 1, 0.0, kAutomate | vst3::ParameterInfo::kIsBypass},
};

constexpr bool idsInOrder() {
    for (uint32_t i = 0; i < kParamCount; ++i) {
        if (kParams[i].id != i) {
            return false;
        }
    }
    return true;
}
static_assert(idsInOrder(), "kParams is indexed by Param");

} // namespace thudmore_vst3
