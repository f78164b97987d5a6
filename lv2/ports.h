// The LV2 edition's contract with its hosts, its window and its .ttl files:
// the URIs and the port table, in one place. The control ports derive from
// the controls' declaration, and the build writes the .ttl from this table, so
// an index, a range or a default is never written twice.
// The URIs and the symbols are permanent: hosts save sessions by them.
#pragma once

#include "controls.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace thudmore_lv2 {

constexpr const char* kPluginUri = "urn:orvelle:thudmore";
constexpr const char* kUiUri = "urn:orvelle:thudmore#ui";

enum Port : uint32_t { kInL, kInR, kOutL, kOutR, kAmount, kPower, kPortCount };

enum class PortKind { audioIn, audioOut, controlIn };

struct PortInfo {
    Port index;
    PortKind kind;
    const char* symbol;
    const char* name;
    // Control ports only.
    float minimum;
    float maximum;
    float defaultValue;
    bool toggled;
};

// A control port from its control (dsp/controls.h).
constexpr PortInfo controlPort(Port index, thudmore::ControlId id) {
    const thudmore::Control& c = thudmore::kControls[id];
    return {index,
            PortKind::controlIn,
            c.symbol,
            c.name,
            static_cast<float>(c.minimum),
            static_cast<float>(c.maximum),
            static_cast<float>(c.defaultValue),
            c.kind == thudmore::ControlKind::toggle};
}

// The host's bypass stays the host's: no port for the bypass control.
constexpr PortInfo kPorts[kPortCount] = {
    {kInL, PortKind::audioIn, "in_l", "Left in", 0, 0, 0, false},
    {kInR, PortKind::audioIn, "in_r", "Right in", 0, 0, 0, false},
    {kOutL, PortKind::audioOut, "out_l", "Left out", 0, 0, 0, false},
    {kOutR, PortKind::audioOut, "out_r", "Right out", 0, 0, 0, false},
    controlPort(kAmount, thudmore::kAmount),
    controlPort(kPower, thudmore::kPower),
};
static_assert(thudmore::entriesInOrder<&PortInfo::index>(kPorts), "kPorts is indexed by Port");

// The amount a host's value plays at, and the window shows: held to the
// port's range, NaN as its minimum.
inline float heldAmount(float value) {
    const PortInfo& port = kPorts[kAmount];
    if (std::isnan(value)) {
        return port.minimum;
    }
    return std::clamp(value, port.minimum, port.maximum);
}

// The factory presets, in the host's preset menu by label. Each sets the
// amount and turns the power on. Their URIs are permanent too. In order of
// amount: the build writes them in this order, and hosts that list presets as
// their files have them show them so.
struct PresetInfo {
    const char* uri;
    const char* label;
    float amount;
};

constexpr PresetInfo kPresets[] = {
    {"urn:orvelle:thudmore#subtle-width", "Subtle width", 0.25f},
    {"urn:orvelle:thudmore#wide-doubling", "Wide doubling", 0.6f},
    {"urn:orvelle:thudmore#full-effect", "Full effect", 1.0f},
};

constexpr bool presetsByAmount() {
    for (size_t i = 1; i < sizeof kPresets / sizeof kPresets[0]; ++i) {
        if (!(kPresets[i - 1].amount < kPresets[i].amount)) {
            return false;
        }
    }
    return true;
}
static_assert(presetsByAmount(), "kPresets out of the order of amount");

} // namespace thudmore_lv2
