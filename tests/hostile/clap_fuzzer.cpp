// Thudmore.clap under Wine, as a careless or hostile host drives it: each
// seed's random bytes are one sequence of calls (tests/support/
// clap_sequences.h), every call checked and every block bit for bit against
// the model. A failure prints its seed, which --seed replays.
//
// usage: clap_fuzzer FILE [--seed S | --first-seed S --seconds N]
#include "clap.h"
#include "clap_sequences.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint64_t currentSeed = 0;

void sayFailure() {
    std::fprintf(stderr, "FAILED seed %llu: clap_fuzzer FILE --seed %llu replays it\n",
                 static_cast<unsigned long long>(currentSeed),
                 static_cast<unsigned long long>(currentSeed));
    std::fflush(stderr);
}

// One seed's input: 1 to 4096 bytes of splitmix64.
std::vector<uint8_t> bytesOf(uint64_t seed) {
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

int usage() {
    std::fputs("usage: clap_fuzzer FILE [--seed S | --first-seed S --seconds N]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        return usage();
    }
    uint64_t first = 0;
    double seconds = 0.0;
    bool one = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seed" || flag == "--first-seed") {
            first = std::strtoull(argv[i + 1], nullptr, 10);
            one = flag == "--seed";
        } else if (flag == "--seconds") {
            seconds = std::strtod(argv[i + 1], nullptr);
        } else {
            return usage();
        }
    }

    HMODULE file = LoadLibraryA(argv[1]);
    const auto* entry =
        file != nullptr
            ? reinterpret_cast<const clap::clap_plugin_entry*>(GetProcAddress(file, "clap_entry"))
            : nullptr;
    if (entry == nullptr || !entry->init(argv[1])) {
        std::fprintf(stderr, "clap_fuzzer: cannot load %s with clap_entry\n", argv[1]);
        return 1;
    }
    const auto* factory =
        static_cast<const clap::clap_plugin_factory*>(entry->get_factory(clap::kPluginFactoryId));
    if (factory == nullptr) {
        std::fputs("clap_fuzzer: no plug-in factory\n", stderr);
        return 1;
    }
    clap_sequences::onFailure = sayFailure;

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    uint64_t runs = 0;
    clap_sequences::ClapSequence::Reached total;
    for (currentSeed = first; one ? runs == 0 : elapsed() < seconds; ++currentSeed, ++runs) {
        const std::vector<uint8_t> bytes = bytesOf(currentSeed);
        clap_sequences::Reader in(bytes.data(), bytes.size());
        clap_sequences::ClapSequence sequence(factory);
        sequence.run(in);
        const auto& r = sequence.reached();
        total.instances += r.instances;
        total.blocks += r.blocks;
        total.frames += r.frames;
        total.events += r.events;
        total.statesTaken += r.statesTaken;
        total.statesRefused += r.statesRefused;
    }
    entry->deinit();
    FreeLibrary(file);
    std::printf("clap_fuzzer: %llu seeds from %llu in %.1f s: %llu instances, %llu blocks, "
                "%llu frames checked, %llu events, states %llu taken and %llu refused\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first),
                elapsed(), static_cast<unsigned long long>(total.instances),
                static_cast<unsigned long long>(total.blocks),
                static_cast<unsigned long long>(total.frames),
                static_cast<unsigned long long>(total.events),
                static_cast<unsigned long long>(total.statesTaken),
                static_cast<unsigned long long>(total.statesRefused));
    return 0;
}
