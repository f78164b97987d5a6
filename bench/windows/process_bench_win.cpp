// processReplacing on the Windows build, timed with the performance counter:
// the real Thudmore.dll as a host loads it, and the same core linked in
// statically on each instruction-set path, beside the straightforward
// per-sample version and the copy floor. Each figure is the best of several
// repetitions after a warm-up, in ns per frame.
// usage: process_bench_win [Thudmore.dll]
#include "plugin.h"
#include "processor.h"
#include "reference_process.h"
#include "vst2.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRepetitions = 15;
constexpr double kRepetitionSeconds = 0.02;
constexpr double kWarmUpSeconds = 0.05;

// Keeps the compiler from dropping work whose results nobody reads.
void keep(void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

double seconds() {
    static const double period = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * period;
}

// Best time per frame of `block(frames)` over the repetitions; each
// repetition runs as many blocks as fill kRepetitionSeconds.
template <class Block> double nsPerFrame(int frames, Block&& block) {
    long calls = 0;
    const double warmUpStart = seconds();
    while (seconds() - warmUpStart < kWarmUpSeconds) {
        block(frames);
        ++calls;
    }
    const long perRepetition = std::max(
        1L, static_cast<long>(static_cast<double>(calls) * kRepetitionSeconds / kWarmUpSeconds));
    double best = 1e30;
    for (int r = 0; r < kRepetitions; ++r) {
        const double start = seconds();
        for (long i = 0; i < perRepetition; ++i) {
            block(frames);
        }
        const double elapsed = seconds() - start;
        best = std::min(best, elapsed / static_cast<double>(perRepetition * frames));
    }
    return best * 1e9;
}

double timeEffect(AEffect* effect, int frames) {
    bench::Buffers b(frames);
    effect->setParameter(effect, 0, 0.5f);
    return nsPerFrame(frames, [&](int n) {
        effect->processReplacing(effect, b.ins, b.outs, n);
        keep(b.out0.data());
        keep(b.out1.data());
    });
}

struct Floors {
    double reference[std::size(bench::kBlocks)];
    double copy[std::size(bench::kBlocks)];
};

Floors timeFloors() {
    Floors f{};
    static bench::Reference reference;
    for (size_t k = 0; k < std::size(bench::kBlocks); ++k) {
        const int frames = bench::kBlocks[k];
        bench::Buffers b(frames);
        f.reference[k] = nsPerFrame(frames, [&](int n) {
            reference.process(b.ins, b.outs, n, 0.5f, true);
            keep(b.out0.data());
            keep(b.out1.data());
        });
        f.copy[k] = nsPerFrame(frames, [&](int n) {
            bench::copyFloor(b, n);
            keep(b.out0.data());
            keep(b.out1.data());
        });
    }
    return f;
}

void printTable(const std::string& title, AEffect* effect, const Floors& floors) {
    std::printf("\n%s\n", title.c_str());
    std::printf("%8s %14s %14s %14s %16s %12s\n", "block", "ours ns/frame", "ref ns/frame",
                "copy ns/frame", "reference/ours", "ours/copy");
    for (size_t k = 0; k < std::size(bench::kBlocks); ++k) {
        const int frames = bench::kBlocks[k];
        const double ours = timeEffect(effect, frames);
        const double ref = floors.reference[k];
        const double copy = floors.copy[k];
        std::printf("%8d %14.3f %14.3f %14.3f %16.2f %12.2f\n", frames, ours, ref, copy, ref / ours,
                    ours / copy);
    }
    std::fflush(stdout);
}

intptr_t noHost(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* dllPath = argc > 1 ? argv[1] : "Thudmore.dll";
    HMODULE dll = LoadLibraryA(dllPath);
    if (dll == nullptr) {
        std::fprintf(stderr, "process_bench_win: cannot load %s\n", dllPath);
        return 1;
    }
    using Entry = AEffect* (*)(HostCallback);
    const auto entry =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, "VSTPluginMain")));
    AEffect* fromDll = entry != nullptr ? entry(noHost) : nullptr;
    if (fromDll == nullptr) {
        std::fprintf(stderr, "process_bench_win: %s gives no effect record\n", dllPath);
        return 1;
    }

    std::printf("best of %d repetitions of %.0f ms each, after %.0f ms of warm-up\n", kRepetitions,
                kRepetitionSeconds * 1e3, kWarmUpSeconds * 1e3);
    const Floors floors = timeFloors();
    // The DLL runs the same CPU check as the linked-in core.
    const bool avx2 = processorPathSupported(ProcessorPath::avx2);
    printTable(std::string("ours: ") + dllPath + ", its own choice (" + (avx2 ? "avx2" : "sse2") +
                   " on this processor)",
               fromDll, floors);

    AEffect* linked = VSTPluginMain(noHost);
    for (ProcessorPath path : {ProcessorPath::sse2, ProcessorPath::avx2}) {
        const char* name = path == ProcessorPath::avx2 ? "avx2" : "sse2";
        if (!setProcessorPath(path)) {
            std::printf("\nours: linked-in core, %s path: not supported on this processor\n", name);
            continue;
        }
        printTable(std::string("ours: linked-in core, ") + name + " path", linked, floors);
    }
    fromDll->dispatcher(fromDll, effClose, 0, 0, nullptr, 0.0f);
    linked->dispatcher(linked, effClose, 0, 0, nullptr, 0.0f);
    FreeLibrary(dll);
    return 0;
}
