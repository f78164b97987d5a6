// A fixed workload for counting instructions with callgrind: BLOCKS blocks of
// FRAMES frames of noise through processReplacing (or, given lv2 or vst3, the
// LV2 edition's run or the VST 3 edition's process) on the chosen path, at
// AMOUNT (0.5; above about 19 the delays are long enough to take the taps one
// by one from the ring).
// usage: instruction_driver [sse2|avx2] [frames] [blocks] [amount] [vst2|lv2|vst3]
#include "plugin.h"
#include "ports.h"
#include "processor.h"
#include "vst3_instance.h"

#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    const char* pathName = argc > 1 ? argv[1] : "sse2";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 512;
    const int blocks = argc > 3 ? std::atoi(argv[3]) : 1000;
    const float amount = argc > 4 ? std::strtof(argv[4], nullptr) : 0.5f;
    AEffect* effect = VSTPluginMain(nullptr);
    const ProcessorPath path =
        std::strcmp(pathName, "avx2") == 0 ? ProcessorPath::avx2 : ProcessorPath::sse2;
    if (!setProcessorPath(path)) {
        std::fprintf(stderr, "%s is not supported here\n", pathName);
        return 1;
    }
    std::vector<float> in0(frames), in1(frames), out0(frames), out1(frames);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < frames; ++i) {
        in0[i] = noise(rng);
        in1[i] = noise(rng);
    }
    effect->setParameter(effect, 0, amount);
    float* ins[] = {in0.data(), in1.data()};
    float* outs[] = {out0.data(), out1.data()};
    const char* edition = argc > 5 ? argv[5] : "vst2";
    if (std::strcmp(edition, "lv2") == 0) {
        // Held to 0..1 by the LV2 edition too.
        namespace lv2 = thudmore_lv2;
        const LV2_Descriptor* d = lv2_descriptor(0);
        LV2_Handle h = d->instantiate(d, 48000.0, "", nullptr);
        float control[] = {amount, 1.0f};
        float* ports[] = {in0.data(), in1.data(), out0.data(), out1.data()};
        for (uint32_t port = 0; port < 4; ++port) {
            d->connect_port(h, port, ports[port]);
        }
        d->connect_port(h, lv2::kAmount, &control[0]);
        d->connect_port(h, lv2::kPower, &control[1]);
        d->activate(h);
        for (int b = 0; b < blocks; ++b) {
            d->run(h, static_cast<uint32_t>(frames));
        }
        d->cleanup(h);
    } else if (std::strcmp(edition, "vst3") == 0) {
        // Held to 0..1 by the VST 3 edition.
        bench::Vst3Instance fx(ins, outs, frames, amount);
        for (int b = 0; b < blocks; ++b) {
            fx.process();
        }
    } else {
        for (int b = 0; b < blocks; ++b) {
            effect->processReplacing(effect, ins, outs, frames);
        }
    }
    std::printf("frames %lld\n", static_cast<long long>(frames) * blocks);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return 0;
}
