// A float's bits and back, and a double from its bits: for the tanh, which
// works on bit patterns, and for tests that compare results bit for bit (so
// NaN payloads and signed zeros count) or build inputs from bit patterns.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float floatOf(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline double doubleOf(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
