// processReplacing on the Windows build, timed with the performance counter:
// the real Thudmore.dll as a host loads it, and the same core linked in
// statically on each instruction-set path, beside the straightforward
// per-sample version and the copy floor; and each subject at block 512 on a
// held level whose tanh lies near a float rounding boundary, its worst input.
// Each figure is the best of several rounds after a warm-up, in ns per frame.
// usage: process_bench_win [Thudmore.dll]
#include "plugin.h"
#include "processor.h"
#include "reference_process.h"
#include "vst2.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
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

// One timed case: a block function at one block size, with its best time per
// frame so far. The rounds run every case once in turn, so a busy spell on a
// shared machine spoils one repetition of several cases rather than every
// repetition of one.
struct Case {
    std::function<void(long)> run; // that many blocks
    std::function<void()> prepare; // before each repetition
    int frames;
    long perRepetition = 0;
    double best = 1e30;

    void warmUp() {
        prepare();
        long calls = 0;
        const double start = seconds();
        while (seconds() - start < kWarmUpSeconds) {
            run(1);
            ++calls;
        }
        perRepetition = std::max(1L, static_cast<long>(static_cast<double>(calls) *
                                                       kRepetitionSeconds / kWarmUpSeconds));
    }

    void repeat() {
        prepare();
        const double start = seconds();
        run(perRepetition);
        const double elapsed = seconds() - start;
        best = std::min(best, elapsed / static_cast<double>(perRepetition * frames));
    }

    double nsPerFrame() const { return best * 1e9; }
};

// The loop over blocks is part of the case, so the call through the
// std::function is paid once per repetition, not once per block.
template <class Block>
Case makeCase(
    int frames, bench::Buffers& b, Block block, std::function<void()> prepare = [] {}) {
    return {[frames, &b, block](long calls) {
                for (long i = 0; i < calls; ++i) {
                    block(b, frames);
                    keep(b.out0.data());
                    keep(b.out1.data());
                }
            },
            std::move(prepare), frames};
}

// What processReplacing is timed on: the DLL, or the linked-in core on one path.
struct Subject {
    std::string title;
    AEffect* effect;
    bool linked;
    ProcessorPath path;
};

// A subject's processing of `frames`-frame blocks, on its own path.
Case subjectCase(int frames, bench::Buffers& buffers, const Subject& s) {
    AEffect* effect = s.effect;
    return makeCase(
        frames, buffers,
        [effect](bench::Buffers& io, int n) {
            effect->processReplacing(effect, io.ins, io.outs, n);
        },
        [&s] {
            if (s.linked) {
                setProcessorPath(s.path);
            }
        });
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
    AEffect* linked = VSTPluginMain(noHost);

    // The DLL runs the same CPU check as the linked-in core.
    const bool avx2 = processorPathSupported(ProcessorPath::avx2);
    std::vector<Subject> subjects = {
        {std::string("ours: ") + dllPath + ", its own choice (" + (avx2 ? "avx2" : "sse2") +
             " on this processor)",
         fromDll, false, ProcessorPath::sse2},
        {"ours: linked-in core, sse2 path", linked, true, ProcessorPath::sse2},
    };
    if (avx2) {
        subjects.push_back({"ours: linked-in core, avx2 path", linked, true, ProcessorPath::avx2});
    } else {
        std::printf("\nours: linked-in core, avx2 path: not supported on this processor\n");
    }

    constexpr size_t kBlockCount = std::size(bench::kBlocks);
    static bench::Reference reference;
    std::vector<std::unique_ptr<bench::Buffers>> buffers;
    std::vector<Case> cases; // per block: reference, copy, then each subject
    for (int frames : bench::kBlocks) {
        buffers.push_back(std::make_unique<bench::Buffers>(frames));
        bench::Buffers& b = *buffers.back();
        cases.push_back(makeCase(frames, b, [](bench::Buffers& io, int n) {
            reference.process(io.ins, io.outs, n, 0.5f, true);
        }));
        cases.push_back(
            makeCase(frames, b, [](bench::Buffers& io, int n) { bench::copyFloor(io, n); }));
        for (const Subject& s : subjects) {
            cases.push_back(subjectCase(frames, b, s));
        }
    }
    // After the cases by block: each subject on the near-boundary level.
    constexpr int kNearFrames = 512;
    bench::Buffers nearBuffers(kNearFrames);
    const float level = bench::nearBoundaryLevel(0.5f);
    std::fill(nearBuffers.in0.begin(), nearBuffers.in0.end(), level);
    std::fill(nearBuffers.in1.begin(), nearBuffers.in1.end(), level);
    const size_t nearCases = cases.size();
    for (const Subject& s : subjects) {
        cases.push_back(subjectCase(kNearFrames, nearBuffers, s));
    }
    for (const Subject& s : subjects) {
        s.effect->setParameter(s.effect, 0, 0.5f);
    }

    std::printf("best of %d rounds of %.0f ms per case, after %.0f ms of warm-up each\n",
                kRepetitions, kRepetitionSeconds * 1e3, kWarmUpSeconds * 1e3);
    for (Case& c : cases) {
        c.warmUp();
    }
    for (int r = 0; r < kRepetitions; ++r) {
        for (Case& c : cases) {
            c.repeat();
        }
    }

    const size_t perBlock = 2 + subjects.size();
    for (size_t s = 0; s < subjects.size(); ++s) {
        std::printf("\n%s\n", subjects[s].title.c_str());
        std::printf("%8s %14s %14s %14s %16s %12s\n", "block", "ours ns/frame", "ref ns/frame",
                    "copy ns/frame", "reference/ours", "ours/copy");
        for (size_t k = 0; k < kBlockCount; ++k) {
            const double ref = cases[k * perBlock].nsPerFrame();
            const double copy = cases[k * perBlock + 1].nsPerFrame();
            const double ours = cases[k * perBlock + 2 + s].nsPerFrame();
            std::printf("%8d %14.3f %14.3f %14.3f %16.2f %12.2f\n", bench::kBlocks[k], ours, ref,
                        copy, ref / ours, ours / copy);
        }
        const size_t k512 = static_cast<size_t>(
            std::find(std::begin(bench::kBlocks), std::end(bench::kBlocks), kNearFrames) -
            std::begin(bench::kBlocks));
        const double noise = cases[k512 * perBlock + 2 + s].nsPerFrame();
        const double worst = cases[nearCases + s].nsPerFrame();
        std::printf("near-boundary level at block %d: %.3f ns/frame, %.2fx noise\n", kNearFrames,
                    worst, worst / noise);
    }
    std::fflush(stdout);
    fromDll->dispatcher(fromDll, effClose, 0, 0, nullptr, 0.0f);
    linked->dispatcher(linked, effClose, 0, 0, nullptr, 0.0f);
    FreeLibrary(dll);
    return 0;
}
