// What the conformance checkers of the per-instance editions (tests/vst3,
// tests/clap) share: how a check reports, stereo signals, and the model run
// at fixed values, the host's bypass included.
#pragma once

#include "reference_model.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace conformance {

// Counted from the threads of the threaded checks too.
inline std::atomic<int> failedAssertions{0};
inline std::atomic<int> assertions{0};
inline std::string where; // what a loop is at, said with a failure; main thread only

inline void expect(bool ok, const char* what, int line) {
    ++assertions;
    if (!ok) {
        ++failedAssertions;
        std::fprintf(stderr, "    line %d: %s%s%s\n", line, what, where.empty() ? "" : " at ",
                     where.c_str());
    }
}
#define EXPECT(cond) conformance::expect((cond), #cond, __LINE__)

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
    size_t size() const { return l.size(); }
};

inline Stereo noise(size_t n, uint32_t seed) {
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.l[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
        seed = seed * 1664525u + 1013904223u;
        s.r[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    return s;
}

inline bool sameBits(const Stereo& a, const Stereo& b) {
    return a.size() == b.size() &&
           std::memcmp(a.l.data(), b.l.data(), a.size() * sizeof(float)) == 0 &&
           std::memcmp(a.r.data(), b.r.data(), a.size() * sizeof(float)) == 0;
}

// The model over frames [from, to) at fixed values; under the host's bypass
// the history still hears the input while the power is on, and the output is
// the input.
inline void modelRun(reference::Model& model, const Stereo& in, Stereo& out, size_t from, size_t to,
                     float amount, bool power, bool bypass) {
    const auto n = static_cast<int32_t>(to - from);
    model.enabled = power;
    if (!bypass) {
        model.process(&in.l[from], &in.r[from], &out.l[from], &out.r[from], n, amount);
        return;
    }
    Stereo scratch(to - from);
    model.process(&in.l[from], &in.r[from], scratch.l.data(), scratch.r.data(), n, amount);
    std::copy(&in.l[from], &in.l[from] + n, &out.l[from]);
    std::copy(&in.r[from], &in.r[from] + n, &out.r[from]);
}

inline Stereo modelled(const Stereo& in, float amount, bool power = true, bool bypass = false) {
    reference::Model model;
    Stereo out(in.size());
    modelRun(model, in, out, 0, in.size(), amount, power, bypass);
    return out;
}

} // namespace conformance
