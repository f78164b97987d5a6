// Feeds a fuzzer's entry point seeded random inputs where libFuzzer is not
// (the Windows build, under Wine): `runs` inputs of up to 2048 bytes, the
// same ones every time. A broken invariant aborts, as under libFuzzer.
//     driver [RUNS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    std::mt19937 rng(1);
    std::vector<uint8_t> input;
    for (long i = 0; i < runs; ++i) {
        input.resize(rng() % 2049);
        for (uint8_t& byte : input) {
            byte = static_cast<uint8_t>(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld inputs\n", runs);
    return 0;
}
