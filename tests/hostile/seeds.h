// What the seeded fuzzers under Wine share: one seed's bytes, and the
// command line that picks the seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace seeds {

// One seed's input: 1 to 4096 bytes of splitmix64.
inline std::vector<uint8_t> bytesOf(uint64_t seed) {
    uint64_t x = seed;
    auto next = [&x] {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    std::vector<uint8_t> bytes(1 + next() % 4096);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(next());
    }
    return bytes;
}

// PROGRAM FILE --seed S, or --first-seed S --seconds N. False after saying
// how to call it.
struct Choice {
    uint64_t first = 0;
    double seconds = 0.0;
    bool one = false;
};

inline bool choose(int argc, char** argv, const char* program, Choice& c) {
    bool ok = argc == 4 || argc == 6;
    for (int i = 2; ok && i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seed" || flag == "--first-seed") {
            c.first = std::strtoull(argv[i + 1], nullptr, 10);
            c.one = flag == "--seed";
        } else if (flag == "--seconds") {
            c.seconds = std::strtod(argv[i + 1], nullptr);
        } else {
            ok = false;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "usage: %s FILE [--seed S | --first-seed S --seconds N]\n", program);
    }
    return ok;
}

} // namespace seeds
