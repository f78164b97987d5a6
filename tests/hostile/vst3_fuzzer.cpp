// The VST 3 bundle under Wine, as a careless or hostile host drives it: each
// seed's random bytes are one sequence of calls (tests/support/
// vst3_sequences.h), every call checked and every block bit for bit against
// the model. A failure prints its seed, which --seed replays.
//
// usage: vst3_fuzzer MODULE [--seed S | --first-seed S --seconds N]
#include "seeds.h"
#include "vst3.h"
#include "vst3_sequences.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// F4C429ED-38FE-4D2F-9514-3549D564FA11, the permanent class ID.
const vst3::Uid kClass = vst3::makeUid(0xF4C429ED, 0x38FE4D2F, 0x95143549, 0xD564FA11);

// The loop counter of main, kept global because sayFailure takes no arguments and has to name the
// seed that is running.
uint64_t currentSeed = 0;

void sayFailure() {
    std::fprintf(stderr, "FAILED seed %llu: vst3_fuzzer MODULE --seed %llu replays it\n",
                 static_cast<unsigned long long>(currentSeed),
                 static_cast<unsigned long long>(currentSeed));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    seeds::Choice choice;
    if (!seeds::choose(argc, argv, "vst3_fuzzer", choice)) {
        return 2;
    }
    const uint64_t first = choice.first;
    const double seconds = choice.seconds;
    const bool one = choice.one;

    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "vst3_fuzzer: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    using Init = bool (*)();
    using Factory = vst3::IPluginFactory* (*)();
    // GetProcAddress returns a generic function pointer; the step through void* keeps compilers
    // from warning about a cast between unlike function types.
    auto init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(module, "InitDll")));
    auto exit = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(module, "ExitDll")));
    auto factory = reinterpret_cast<Factory>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPluginFactory")));
    // The tests run left to right, so InitDll is called only once all three entry points have been
    // found.
    if (init == nullptr || exit == nullptr || factory == nullptr || !init()) {
        std::fputs("vst3_fuzzer: the module's entry points failed\n", stderr);
        return 1;
    }
    // Set before the first sequence runs, so that a check failing in any seed can print that seed.
    vst3_sequences::onFailure = sayFailure;

    // The clock starts after the load and InitDll, so neither uses up the time given for the
    // seeds.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    uint64_t runs = 0;
    vst3_sequences::Vst3Sequence::Reached total;
    // A single seed runs exactly once, whatever the seconds. Otherwise the time is looked at only
    // between seeds, so the last sequence runs to its end even past the limit, and zero seconds
    // runs none. From first seed 100, three runs take 100, 101 and 102 and leave runs at 3.
    for (currentSeed = first; one ? runs == 0 : elapsed() < seconds; ++currentSeed, ++runs) {
        const std::vector<uint8_t> bytes = seeds::bytesOf(currentSeed);
        vst3_sequences::Reader in(bytes.data(), bytes.size());
        // Built anew for each seed and destroyed at the end of the pass, so no sequence object
        // outlives the loop to reach ExitDll or the freed module.
        vst3_sequences::Vst3Sequence sequence(factory(), kClass.bytes);
        sequence.run(in);
        // A reference obtained from the sequence, so its counts are added to the total while the
        // sequence still exists.
        const auto& r = sequence.reached();
        total.instances += r.instances;
        total.blocks += r.blocks;
        total.frames += r.frames;
        total.points += r.points;
        total.statesTaken += r.statesTaken;
        total.statesRefused += r.statesRefused;
    }
    // ExitDll lies in the module's own code, so it has to run before FreeLibrary.
    if (!exit()) {
        std::fputs("vst3_fuzzer: ExitDll failed\n", stderr);
        return 1;
    }
    FreeLibrary(module);
    std::printf("vst3_fuzzer: %llu seeds from %llu in %.1f s: %llu instances, %llu blocks, "
                "%llu frames checked, %llu points, states %llu taken and %llu refused\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first),
                elapsed(), static_cast<unsigned long long>(total.instances),
                static_cast<unsigned long long>(total.blocks),
                static_cast<unsigned long long>(total.frames),
                static_cast<unsigned long long>(total.points),
                static_cast<unsigned long long>(total.statesTaken),
                static_cast<unsigned long long>(total.statesRefused));
    return 0;
}
