// Every vector path of the clipper against the scalar one (exactTanh, NaN
// giving 0), over all 2^32 float bit patterns, pass by pass as the processor uses
// them, so that runs of tiny patterns take the quiet-step shortcut (tanh(x) = x)
// and the rest the evaluation; again beside NaN, which sends every step to the
// exact evaluation; again for the tiny ones beside loud samples, where the
// evaluation and not the shortcut meets them. exactTanh is checked against MPFR
// by tanh_exhaustive, so equal bits here make each path correctly rounded too.
#include "exact_tanh.h"
#include "float_bits.h"
#include "tanh_simd.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Block = void (*)(const float* in, float* out, int n);

struct Path {
    const char* name;
    Block block;
    bool supported;
};

// The bit patterns a check covers, in order: pattern(c) for c < count.
struct Patterns {
    uint64_t count;
    uint32_t (*pattern)(uint64_t c);
    // Unless 0, lanes i with i % 8 == 7 hold this instead: a loud sample, so
    // that no step of a block is all tiny and the tiny patterns go through the
    // evaluation; or NaN, so that every step has a lane to leave.
    float filler;
};

constexpr uint32_t kTinyBits = 0x20000000; // the bits of kTiny
static_assert(tanh_simd::kTiny == 0x1p-63f);

constexpr Patterns kAllPatterns{uint64_t{1} << 32,
                                [](uint64_t c) { return static_cast<uint32_t>(c); }, 0.0f};
constexpr Patterns kAllBesideNaN{kAllPatterns.count, kAllPatterns.pattern,
                                 std::numeric_limits<float>::quiet_NaN()};
constexpr Patterns kTinyAmongLoud{2 * uint64_t{kTinyBits},
                                  [](uint64_t c) {
                                      return c < kTinyBits
                                                 ? static_cast<uint32_t>(c)
                                                 : 0x80000000u +
                                                       static_cast<uint32_t>(c - kTinyBits);
                                  },
                                  0.75f};

uint64_t check(const Path& path, const Patterns& patterns) {
    // An odd length, so every block also runs the scalar tail.
    constexpr int kBlock = 4093;
    const bool filled = patterns.filler != 0.0f; // NaN included
    const auto isFillerLane = [&](int i) { return filled && i % 8 == 7; };
    int perBlock = 0;
    for (int i = 0; i < kBlock; ++i) {
        perBlock += isFillerLane(i) ? 0 : 1;
    }
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> mismatches{0};
    std::vector<std::thread> pool;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            std::vector<float> in(kBlock);
            std::vector<float> out(kBlock);
            uint64_t bad = 0;
            for (uint64_t start; (start = next.fetch_add(perBlock)) < patterns.count;) {
                uint64_t c = start;
                int n = 0;
                for (; n < kBlock && c < patterns.count; ++n) {
                    if (isFillerLane(n)) {
                        in[n] = patterns.filler;
                        continue;
                    }
                    const uint32_t u = patterns.pattern(c++);
                    std::memcpy(&in[n], &u, sizeof u);
                }
                path.block(in.data(), out.data(), n);
                for (int i = 0; i < n; ++i) {
                    const float want = tanh_simd::clip(in[i]);
                    if (bitsOf(out[i]) != bitsOf(want) && bad++ < 5) {
                        std::printf("%s: x=0x%08" PRIx32 " gives 0x%08" PRIx32
                                    ", exactTanh 0x%08" PRIx32 "\n",
                                    path.name, bitsOf(in[i]), bitsOf(out[i]), bitsOf(want));
                    }
                }
            }
            mismatches += bad;
        });
    }
    for (std::thread& th : pool) {
        th.join();
    }
    return mismatches;
}

// A path's whole passes, as the processor uses them: the block cut into
// passes of both channels, each as long as the path allows, and the rest one
// by one.
template <void (*Pass)(const float*, float*, float*, int), int kWidth>
void passwise(const float* in, float* out, int n) {
    int i = 0;
    for (int frames;
         (frames = std::min(processor_kernels::kPassFrames, (n - i) / 2) / kWidth * kWidth) > 0;
         i += 2 * frames) {
        Pass(in + i, out + i, out + i + frames, frames);
    }
    for (; i < n; ++i) {
        out[i] = tanh_simd::clip(in[i]);
    }
}

} // namespace

int main() {
    __builtin_cpu_init();
    const Path paths[] = {
        {"sse2", passwise<tanh_simd::clipSse2, 4>, true},
        {"avx2", passwise<tanh_simd::clipAvx2, 8>,
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
    };
    uint64_t total = 0;
    for (const Path& path : paths) {
        if (!path.supported) {
            std::printf("%s: not supported by this processor, not checked\n", path.name);
            continue;
        }
        const uint64_t bad = check(path, kAllPatterns);
        std::printf("%s: %" PRIu64 " mismatches over 2^32 inputs\n", path.name, bad);
        total += bad;
        const uint64_t exact = check(path, kAllBesideNaN);
        std::printf("%s: %" PRIu64 " mismatches over 2^32 inputs beside NaN\n", path.name, exact);
        total += exact;
        const uint64_t hidden = check(path, kTinyAmongLoud);
        std::printf("%s: %" PRIu64 " mismatches over the tiny inputs beside loud ones\n", path.name,
                    hidden);
        total += hidden;
    }
    return total == 0 ? 0 : 1;
}
