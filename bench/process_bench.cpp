// processReplacing through the real entry point, the LV2 edition's run
// through its descriptor, the VST 3 edition's process through its factory and
// the CLAP edition's process through its entry at the same block sizes, beside a straightforward
// per-sample version with the C library's tanhf and a plain copy of the same
// data, at several block sizes; and on the inputs that cost it least
// (subnormal) and most (a level whose tanh lies near a float rounding
// boundary, so every step takes the exact evaluation). Prints ns per frame and the ratios, each
// figure the best of several repetitions: on a shared machine the load only
// ever adds time.
#include "clap_instance.h"
#include "plugin.h"
#include "ports.h"
#include "processor.h"
#include "reference_process.h"
#include "vst2.h"
#include "vst3_instance.h"

#include <benchmark/benchmark.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::Buffers;
using bench::kBlocks;

void setFrameRate(benchmark::State& state, int frames) {
    state.counters["time/frame"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr float kAmount = 0.5f;

enum class Input { noise, subnormal, nearBoundary };

// Ours on one processor path.
void BM_Thudmore(benchmark::State& state, ProcessorPath path, Input input) {
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    const float level = input == Input::nearBoundary ? bench::nearBoundaryLevel(kAmount) : 0.0f;
    for (int i = 0; i < frames; ++i) {
        if (input == Input::subnormal) {
            b.in0[i] *= 1e-39f;
            b.in1[i] *= 1e-39f;
        } else if (input == Input::nearBoundary) {
            b.in0[i] = level;
            b.in1[i] = level;
        }
    }
    AEffect* effect = VSTPluginMain(nullptr);
    setProcessorPath(path);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->setParameter(effect, 0, kAmount);
    for (auto _ : state) {
        effect->processReplacing(effect, b.ins, b.outs, frames);
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    setFrameRate(state, frames);
}

// The LV2 edition's run on one processor path, its own ring per instance.
void BM_Lv2(benchmark::State& state, ProcessorPath path) {
    namespace lv2 = thudmore_lv2;
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    setProcessorPath(path);
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, 48000.0, "", nullptr);
    float amount = kAmount;
    float power = 1.0f;
    d->connect_port(h, lv2::kInL, b.in0.data());
    d->connect_port(h, lv2::kInR, b.in1.data());
    d->connect_port(h, lv2::kOutL, b.out0.data());
    d->connect_port(h, lv2::kOutR, b.out1.data());
    d->connect_port(h, lv2::kAmount, &amount);
    d->connect_port(h, lv2::kPower, &power);
    d->activate(h);
    for (auto _ : state) {
        d->run(h, static_cast<uint32_t>(frames));
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    d->deactivate(h);
    d->cleanup(h);
    setFrameRate(state, frames);
}

// A per-instance edition's process on one processor path, made as a host
// makes it: the VST 3 edition through its factory (bench::Vst3Instance), the
// CLAP one through its entry and factory (bench::ClapInstance).
template <typename Instance> void BM_Instance(benchmark::State& state, ProcessorPath path) {
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    setProcessorPath(path);
    Instance fx(b.ins, b.outs, frames, kAmount);
    for (auto _ : state) {
        fx.process();
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    setFrameRate(state, frames);
}

void BM_Reference(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    static bench::Reference reference;
    for (auto _ : state) {
        reference.process(b.ins, b.outs, frames, kAmount, true);
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    setFrameRate(state, frames);
}

void BM_CopyFloor(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    for (auto _ : state) {
        bench::copyFloor(b, frames);
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    setFrameRate(state, frames);
}

constexpr int kRepetitions = 7;

// Repetitions, shown as their best and median only.
void repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->ComputeStatistics("best", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

void blockSizes(benchmark::internal::Benchmark* b) {
    repeated(b);
    for (int frames : kBlocks) {
        b->Arg(frames);
    }
}

struct Path {
    const char* name;
    ProcessorPath path;
};
constexpr Path kPaths[] = {{"sse2", ProcessorPath::sse2}, {"avx2", ProcessorPath::avx2}};

BENCHMARK(BM_Reference)->Apply(blockSizes);
BENCHMARK(BM_CopyFloor)->Apply(blockSizes);

// Keeps each benchmark's best ns per frame so the ratios can be printed after
// the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("time/frame");
            if (it != run.counters.end() && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "best") {
                const std::string key = run.run_name.function_name + "/" + run.run_name.args;
                nsPerFrame[key] = it->second.value * 1e9;
            }
        }
    }
    std::map<std::string, double> nsPerFrame;
};

} // namespace

int main(int argc, char** argv) {
    for (const Path& p : kPaths) {
        if (processorPathSupported(p.path)) {
            const std::string name = std::string("BM_Thudmore_") + p.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_Thudmore, p.path, Input::noise)
                ->Apply(blockSizes);
            benchmark::RegisterBenchmark((std::string("BM_Lv2_") + p.name).c_str(), BM_Lv2, p.path)
                ->Apply(blockSizes);
            benchmark::RegisterBenchmark((std::string("BM_Vst3_") + p.name).c_str(),
                                         BM_Instance<bench::Vst3Instance>, p.path)
                ->Apply(blockSizes);
            benchmark::RegisterBenchmark((std::string("BM_Clap_") + p.name).c_str(),
                                         BM_Instance<bench::ClapInstance>, p.path)
                ->Apply(blockSizes);
            benchmark::RegisterBenchmark((name + "_subnormal").c_str(), BM_Thudmore, p.path,
                                         Input::subnormal)
                ->Apply(repeated)
                ->Arg(512);
            benchmark::RegisterBenchmark((name + "_near_boundary").c_str(), BM_Thudmore, p.path,
                                         Input::nearBoundary)
                ->Apply(repeated)
                ->Arg(512);
        }
    }
    // Repetitions of all the cases run in a shuffled order, so a busy spell
    // on a shared machine spoils one repetition of several cases rather than
    // every repetition of one. Flags given on the command line come later and
    // win.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%6s %8s %20s %12s %16s %15s %10s %11s %10s\n", "path", "block",
                "processReplacing ns", "LV2 run ns", "VST 3 process ns", "CLAP process ns",
                "LV2/VST 2", "VST 3/VST 2", "CLAP/VST 2");
    for (const Path& p : kPaths) {
        for (int frames : kBlocks) {
            const std::string arg = "/" + std::to_string(frames);
            const double vst2 = reporter.nsPerFrame[std::string("BM_Thudmore_") + p.name + arg];
            const double lv2 = reporter.nsPerFrame[std::string("BM_Lv2_") + p.name + arg];
            const double vst3 = reporter.nsPerFrame[std::string("BM_Vst3_") + p.name + arg];
            const double clap = reporter.nsPerFrame[std::string("BM_Clap_") + p.name + arg];
            if (vst2 > 0 && lv2 > 0 && vst3 > 0 && clap > 0) {
                std::printf("%6s %8d %20.3f %12.3f %16.3f %15.3f %10.2f %11.2f %10.2f\n", p.name,
                            frames, vst2, lv2, vst3, clap, lv2 / vst2, vst3 / vst2, clap / vst2);
            }
        }
    }
    std::printf("\n%6s %8s %14s %14s %14s %16s %12s\n", "path", "block", "ours ns/frame",
                "ref ns/frame", "copy ns/frame", "reference/ours", "ours/copy");
    for (const Path& p : kPaths) {
        const std::string name = std::string("BM_Thudmore_") + p.name;
        for (int frames : kBlocks) {
            const std::string arg = "/" + std::to_string(frames);
            const double ours = reporter.nsPerFrame[name + arg];
            const double ref = reporter.nsPerFrame["BM_Reference" + arg];
            const double copy = reporter.nsPerFrame["BM_CopyFloor" + arg];
            if (ours > 0 && ref > 0 && copy > 0) {
                std::printf("%6s %8d %14.3f %14.3f %14.3f %16.2f %12.2f\n", p.name, frames, ours,
                            ref, copy, ref / ours, ours / copy);
            }
        }
        const double normal = reporter.nsPerFrame[name + "/512"];
        const std::pair<const char*, const char*> cases[] = {
            {"_subnormal", "subnormal input"}, {"_near_boundary", "near-boundary level"}};
        for (const auto& [suffix, label] : cases) {
            const double ns = reporter.nsPerFrame[name + suffix + "/512"];
            if (normal > 0 && ns > 0) {
                std::printf("%6s %s at block 512: %.3f ns/frame, %.2fx noise\n", p.name, label, ns,
                            ns / normal);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
