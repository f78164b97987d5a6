// The effect's controls, declared once for every edition: each edition's
// table (the VST 2 amount at load, the LV2 ports and their Turtle, the VST 3
// parameters, the CLAP ones, the render tool's default) derives from this.
// The ids are permanent: they are also the VST 3 and CLAP parameter IDs,
// which hosts save sessions and automation by. Each edition's tests pin its
// public names and values with literals, not with this table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace thudmore {

enum ControlId : uint32_t { kAmount = 0, kPower = 1, kBypass = 2, kControlCount = 3 };

enum class ControlKind { continuous, toggle };

struct Control {
    ControlId id;
    const char* symbol;
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    ControlKind kind;
};

// bypass is the host's bypass, which plays the untouched input; the LV2
// edition leaves it to the host and has no port for it.
constexpr Control kControls[kControlCount] = {
    {kAmount, "amount", "Amount", 0.0, 1.0, 0.5, ControlKind::continuous},
    {kPower, "power", "Power", 0.0, 1.0, 1.0, ControlKind::toggle},
    {kBypass, "bypass", "Bypass", 0.0, 1.0, 0.0, ControlKind::toggle},
};

// True when every entry of a table indexed by an enum sits at its own index:
// entriesInOrder<&Entry::index>(table).
template <auto kIndex, typename Entry, size_t kCount>
constexpr bool entriesInOrder(const Entry (&table)[kCount]) {
    for (size_t i = 0; i < kCount; ++i) {
        if (static_cast<size_t>(table[i].*kIndex) != i) {
            return false;
        }
    }
    return true;
}
static_assert(entriesInOrder<&Control::id>(kControls), "kControls is indexed by ControlId");

// Every default in its range, and every toggle off (0) to on (1).
constexpr bool controlsConsistent() {
    for (const Control& c : kControls) {
        if (!(c.minimum <= c.defaultValue && c.defaultValue <= c.maximum)) {
            return false;
        }
        if (c.kind == ControlKind::toggle && !(c.minimum == 0.0 && c.maximum == 1.0)) {
            return false;
        }
    }
    return true;
}
static_assert(controlsConsistent(), "a default outside its range, or a toggle not 0 to 1");

// The default as the editions that hold a control in a float start from it.
constexpr float defaultFloat(ControlId id) {
    return static_cast<float>(kControls[id].defaultValue);
}

// A value as the control holds it: NaN as the minimum, the rest held to the
// range; a toggle is on (its maximum) from one half up, else off.
double heldControl(ControlId id, double value);
bool isOn(double toggleValue);

// The float nearest a value (ties to even), in integer arithmetic: the same
// whatever rounding mode a host left set, and raising no floating-point
// exception it may have unmasked. For values in 0..1, as the controls hold them.
float nearestFloat(double value);

// A value's text, into `text` of `size` characters (ended, cut to fit):
// the amount as the shortest decimal that reads back as the float that plays,
// a toggle as "On" or "Off". The same in any locale. Returns the characters
// written, not counting the end; 0 for NaN or an unknown id.
size_t formatControl(ControlId id, double value, char* text, size_t size);

// The value a text gives, as formatControl writes it: every text it writes
// reads back as the value that plays. False, `value` untouched, for anything
// else (a toggle reads "On" or "Off" only).
bool parseControl(ControlId id, const char* text, double& value);

} // namespace thudmore
