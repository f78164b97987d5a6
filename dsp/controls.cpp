/*
 * Turns control values into text and back, holding them to the ranges in kControls. formatControl
 * holds a value, narrows it with nearestFloat and prints the float; parseControl reads a float and
 * holds it the same way, so written text returns the same value. Nothing here keeps state.
 */
#include "controls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace thudmore {

// The id indexes kControls unchecked, so callers must pass one below kControlCount. NaN is handled
// first because std::clamp would let it through.
double heldControl(ControlId id, double value) {
    const Control& c = kControls[id];
    if (std::isnan(value)) {
        return c.minimum;
    }
    if (c.kind == ControlKind::toggle) {
        return isOn(value) ? c.maximum : c.minimum;
    }
    return std::clamp(value, c.minimum, c.maximum);
}

bool isOn(double toggleValue) {
    return toggleValue >= 0.5;
}

// Works on the magnitude alone: the sign bit is masked off, so -0.0 gives 0.
float nearestFloat(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    if (e < -150) {
        return 0.0f; // below half the least float
    }
    // The implicit leading 1 is put back, making 53 bits.
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    // A normal float keeps 24 of the 53 bits; a subnormal one fewer for each
    // binade it lies below the least normal, down to none at 2^-150.
    const int shift = e >= -126 ? 29 : 29 + (-126 - e);
    uint64_t kept = significand >> shift;
    const uint64_t rest = significand & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    // Above half rounds up, and an exact tie only when kept is odd. For 0.1, kept goes from
    // 0xCCCCCC to 0xCCCCCD.
    if (rest > half || (rest == half && (kept & 1) != 0)) {
        ++kept;
    }
    uint32_t out;
    if (e >= -126) {
        uint32_t exponent = static_cast<uint32_t>(e + 127);
        // Rounding up carried into a 25th bit: 1 - 2^-30 reaches 0x1000000, is halved, and the
        // raised exponent gives exactly 1.
        if ((kept >> 24) != 0) {
            kept >>= 1;
            ++exponent;
        }
        out = (exponent << 23) | (static_cast<uint32_t>(kept) & 0x7FFFFF);
    } else {
        out = static_cast<uint32_t>(kept); // rounding up to 2^23 gives the least normal
    }
    float f;
    std::memcpy(&f, &out, sizeof f);
    return f;
}

namespace {

// Always ends the text when size is not 0; a size of 2 cuts "Off" to "O".
size_t copyText(const char* from, char* to, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t i = 0;
    for (; i + 1 < size && from[i] != 0; ++i) {
        to[i] = from[i];
    }
    to[i] = 0;
    return i;
}

} // namespace

size_t formatControl(ControlId id, double value, char* text, size_t size) {
    if (id >= kControlCount || std::isnan(value) || text == nullptr) {
        return 0;
    }
    const double v = heldControl(id, value);
    if (kControls[id].kind == ControlKind::toggle) {
        return copyText(isOn(v) ? "On" : "Off", text, size);
    }
    // to_chars is locale-proof; the shortest text that reads back as this float.
    char number[32];
    // One byte is held back for the terminator, which to_chars does not write.
    const auto result = std::to_chars(number, number + sizeof number - 1, nearestFloat(v));
    *result.ptr = 0;
    return copyText(number, text, size);
}

bool parseControl(ControlId id, const char* text, double& value) {
    if (id >= kControlCount || text == nullptr) {
        return false;
    }
    if (kControls[id].kind == ControlKind::toggle) {
        if (std::strcmp(text, "On") == 0 || std::strcmp(text, "Off") == 0) {
            // The second letter tells "On" from "Off".
            value = text[1] == 'n' ? kControls[id].maximum : kControls[id].minimum;
            return true;
        }
        return false;
    }
    const size_t n = std::strlen(text);
    float f = 0.0f;
    const auto result = std::from_chars(text, text + n, f);
    // The whole text must be used, so "0.5 " fails, as does an overflowing "1e99".
    if (n == 0 || result.ec != std::errc() || result.ptr != text + n || std::isnan(f)) {
        return false;
    }
    // A number outside the range is accepted and held: "2" gives 1.
    value = heldControl(id, f);
    return true;
}

} // namespace thudmore
