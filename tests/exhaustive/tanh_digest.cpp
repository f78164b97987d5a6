// A hash of exactTanh's output bits over every float input, compared with the
// native build's digest (which tanh_exhaustive proves correct). Run under
// Wine, it shows the Windows build gives the same bits. The reference model's
// own tanh must give the same digest, on each build with its C library.
#include "exact_tanh.h"
#include "float_bits.h"
#include "reference_tanh.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kExpected = 0x0125dada05511d9fu;
constexpr uint64_t kInputs = uint64_t{1} << 32;
constexpr uint64_t kChunk = uint64_t{1} << 20;

// splitmix64's finaliser: every input and output bit moves the whole sum.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

} // namespace

int main() {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<uint64_t> sums(threads, 0);
    std::vector<uint64_t> referenceSums(threads, 0);
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            uint64_t sum = 0;
            uint64_t referenceSum = 0;
            for (uint64_t start; (start = next.fetch_add(kChunk)) < kInputs;) {
                for (uint64_t u = start; u < start + kChunk; ++u) {
                    const float x = floatOf(static_cast<uint32_t>(u));
                    const uint32_t y = bitsOf(exactTanh(x));
                    sum += mix(u << 32 | y); // a sum, so the threads' order does not matter
                    const uint32_t r = bitsOf(reference::tanh(x));
                    referenceSum += mix(u << 32 | r);
                }
            }
            sums[i] = sum;
            referenceSums[i] = referenceSum;
        });
    }
    uint64_t digest = 0;
    uint64_t referenceDigest = 0;
    for (unsigned i = 0; i < threads; ++i) {
        pool[i].join();
        digest += sums[i];
        referenceDigest += referenceSums[i];
    }
    std::printf("tanh_digest: 0x%016" PRIx64 " on %u threads, expected 0x%016" PRIx64 "\n", digest,
                threads, kExpected);
    std::printf("tanh_digest: the reference model's tanh 0x%016" PRIx64 "\n", referenceDigest);
    return digest == kExpected && referenceDigest == kExpected ? 0 : 1;
}
