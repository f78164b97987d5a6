// processReplacing through the real entry point, beside a straightforward
// per-sample version with the C library's tanhf and a plain copy of the same
// data, at several block sizes. Prints ns per frame and the ratios.
#include "plugin.h"
#include "vst2.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBlocks[] = {32, 128, 512, 4096};

struct Buffers {
    explicit Buffers(int frames) : in0(frames), in1(frames), out0(frames), out1(frames) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int i = 0; i < frames; ++i) {
            in0[i] = noise(rng);
            in1[i] = noise(rng);
        }
        ins[0] = in0.data();
        ins[1] = in1.data();
        outs[0] = out0.data();
        outs[1] = out1.data();
    }
    std::vector<float> in0, in1, out0, out1;
    float* ins[2];
    float* outs[2];
};

// The algorithm as written, one sample at a time, with the C library's tanhf.
struct Reference {
    static constexpr int kLength = 96000;
    float ring[kLength] = {};
    int pos = 0;
    static int wrap(int x, int n) {
        while (x < 0) {
            x += n;
        }
        while (x >= n) {
            x -= n;
        }
        return x;
    }
    void process(float** in, float** out, int frames, float a, bool enabled) {
        for (int i = 0; i < frames; ++i) {
            const float m = 0.5f * (in[0][i] + in[1][i]);
            if (!enabled) {
                out[0][i] = m;
                out[1][i] = m;
                continue;
            }
            ring[pos] = m;
            const int dL = static_cast<int>(12.0f * a) + 18;
            const int dR = static_cast<int>(18.0f * a) + 33;
            const float tL = ring[wrap(pos - dL, kLength)];
            const float tR = ring[wrap(pos - dR, kLength)];
            float yL = ((0.7f + a) * tL) * a + m;
            float yR = ((0.7f + a) * tR) * a + m;
            yL = std::tanh(yL * 1.4f);
            yR = std::tanh(yR * 1.4f);
            out[0][i] = std::isfinite(yL) ? yL : 0.0f;
            out[1][i] = std::isfinite(yR) ? yR : 0.0f;
            if (++pos > kLength - 1) {
                pos = 0;
            }
        }
    }
};

void setFrameRate(benchmark::State& state, int frames) {
    state.counters["time/frame"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Thudmore(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    AEffect* effect = VSTPluginMain(nullptr);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->setParameter(effect, 0, 0.5f);
    for (auto _ : state) {
        effect->processReplacing(effect, b.ins, b.outs, frames);
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    setFrameRate(state, frames);
}

void BM_Reference(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Buffers b(frames);
    static Reference reference;
    for (auto _ : state) {
        reference.process(b.ins, b.outs, frames, 0.5f, true);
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
        std::memcpy(b.outs[0], b.ins[0], sizeof(float) * frames);
        std::memcpy(b.outs[1], b.ins[1], sizeof(float) * frames);
        benchmark::DoNotOptimize(b.out0.data());
        benchmark::DoNotOptimize(b.out1.data());
        benchmark::ClobberMemory();
    }
    setFrameRate(state, frames);
}

void blockSizes(benchmark::internal::Benchmark* b) {
    for (int frames : kBlocks) {
        b->Arg(frames);
    }
}

BENCHMARK(BM_Thudmore)->Apply(blockSizes);
BENCHMARK(BM_Reference)->Apply(blockSizes);
BENCHMARK(BM_CopyFloor)->Apply(blockSizes);

// Keeps each run's ns per frame so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("time/frame");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
                nsPerFrame[run.benchmark_name()] = it->second.value * 1e9;
            }
        }
    }
    std::map<std::string, double> nsPerFrame;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%8s %14s %14s %14s %16s %12s\n", "block", "ours ns/frame", "ref ns/frame",
                "copy ns/frame", "reference/ours", "ours/copy");
    for (int frames : kBlocks) {
        const std::string arg = "/" + std::to_string(frames);
        const double ours = reporter.nsPerFrame["BM_Thudmore" + arg];
        const double ref = reporter.nsPerFrame["BM_Reference" + arg];
        const double copy = reporter.nsPerFrame["BM_CopyFloor" + arg];
        if (ours > 0 && copy > 0) {
            std::printf("%8d %14.3f %14.3f %14.3f %16.2f %12.2f\n", frames, ours, ref, copy,
                        ref / ours, ours / copy);
        }
    }
    benchmark::Shutdown();
    return 0;
}
