// Thudmore.clap under Wine, as a careless or hostile host drives it: each
// seed's random bytes are one sequence of calls (tests/support/
// clap_sequences.h), every call checked and every block bit for bit against
// the model. A failure prints its seed, which --seed replays.
//
// usage: clap_fuzzer FILE [--seed S | --first-seed S --seconds N]
#include "clap.h"
#include "clap_sequences.h"
#include "seeds.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint64_t currentSeed = 0;

void sayFailure() {
    std::fprintf(stderr, "FAILED seed %llu: clap_fuzzer FILE --seed %llu replays it\n",
                 static_cast<unsigned long long>(currentSeed),
                 static_cast<unsigned long long>(currentSeed));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    seeds::Choice choice;
    if (!seeds::choose(argc, argv, "clap_fuzzer", choice)) {
        return 2;
    }
    const uint64_t first = choice.first;
    const double seconds = choice.seconds;
    const bool one = choice.one;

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
        const std::vector<uint8_t> bytes = seeds::bytesOf(currentSeed);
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
