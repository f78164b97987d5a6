// Stand-in for the shared declaration of the controls until it lands in
// dsp/: the same names and shape, so that switching is deleting this folder.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace thudmore {

// Holds the table of the plug-in's controls and the rules that turn any double into a value one of
// them may hold. Text goes out through formatControl and comes back through parseControl, and both
// pass numbers through heldControl, so shown and parsed values obey the same limits. Nothing here
// keeps state.
enum ControlId : uint32_t { kAmount = 0, kPower = 1, kBypass = 2, kControlCount = 3 };
enum class ControlKind { continuous, toggle };

struct Control {
    ControlId id;
    const char* symbol;
    const char* name;
    double minimum, maximum, defaultValue;
    ControlKind kind;
};

// Indexed by ControlId, so the rows must stay in the enum's order.
constexpr Control kControls[kControlCount] = {
    {kAmount, "amount", "Amount", 0.0, 1.0, 0.5, ControlKind::continuous},
    {kPower, "power", "Power", 0.0, 1.0, 1.0, ControlKind::toggle},
    {kBypass, "bypass", "Bypass", 0.0, 1.0, 0.0, ControlKind::toggle},
};

inline double heldControl(ControlId id, double value) {
    const Control& c = kControls[id];
    // Must come before the clamp, which would hand a NaN straight back.
    if (std::isnan(value)) {
        return c.minimum;
    }
    value = std::clamp(value, c.minimum, c.maximum);
    if (c.kind == ControlKind::toggle) {
        return value >= 0.5 ? 1.0 : 0.0;
    }
    return value;
}

inline bool isOn(double toggleValue) {
    return toggleValue >= 0.5;
}

// The float nearest a value, whatever rounding mode the caller left set.
inline float nearestFloat(double value) {
    const unsigned mode = _mm_getcsr();
    // The default MXCSR: round to nearest, exceptions masked, subnormals kept. The volatiles and
    // barriers keep the conversion between the two register writes; restoring the saved mode also
    // drops any flag it raised.
    _mm_setcsr(0x1F80);
    volatile double in = value;
    asm volatile("" ::: "memory");
    volatile float f = static_cast<float>(in);
    asm volatile("" ::: "memory");
    _mm_setcsr(mode);
    return f;
}

inline size_t formatControl(ControlId id, double value, char* text, size_t size) {
    if (id >= kControlCount || text == nullptr || size == 0 || std::isnan(value)) {
        return 0;
    }
    const double v = heldControl(id, value);
    char own[32];
    size_t n;
    if (kControls[id].kind == ControlKind::toggle) {
        n = v >= 0.5 ? 2 : 3;
        std::memcpy(own, v >= 0.5 ? "On" : "Off", n);
    } else {
        // As a float, the shortest digits that read back the same: 0.3f gives "0.3", where its
        // double would give "0.30000001192092896".
        n = static_cast<size_t>(std::to_chars(own, own + sizeof own, static_cast<float>(v)).ptr -
                                own);
    }
    // Cuts to leave room for the terminator, which the returned length leaves out.
    n = std::min(n, size - 1);
    std::memcpy(text, own, n);
    text[n] = 0;
    return n;
}

inline bool parseControl(ControlId id, const char* text, double& value) {
    if (id >= kControlCount || text == nullptr) {
        return false;
    }
    const size_t n = std::strlen(text);
    if (kControls[id].kind == ControlKind::toggle) {
        if (std::strcmp(text, "On") == 0 || std::strcmp(text, "Off") == 0) {
            value = text[1] == 'n' ? 1.0 : 0.0;
            return true;
        }
        return false;
    }
    float f = 0.0f;
    const auto result = std::from_chars(text, text + n, f);
    // The whole text must be the number: "0.5x" is refused, while "1.5" passes and is then held to
    // 1.
    if (n == 0 || result.ec != std::errc() || result.ptr != text + n || std::isnan(f)) {
        return false;
    }
    value = heldControl(id, f);
    return true;
}

} // namespace thudmore
