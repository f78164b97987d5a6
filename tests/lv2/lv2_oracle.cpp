// The test signal for the LV2 hosts and what the LV2 edition must make of it,
// from the reference model. Files are raw interleaved 32-bit float stereo.
//
//   lv2_oracle signal FRAMES [--plain] > in.raw
//   lv2_oracle expect IN.raw STAGE... > expected.raw
//
// A STAGE is one instance, in chain order: its amount as the host sets it
// ("0.7"), or with the power off ("0.7:off"), or amounts that each hold from
// a frame on ("0.2,0.9@5000,0.1@5001"), as the VST 3 edition plays
// automation. The LV2 and VST 3 editions hold the amount to 0..1 and read NaN
// as 0, so the oracle does too.
#include "raw_stereo.h"
#include "reference_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The amount from a frame on, until the next step's frame.
struct Step {
    long frame;
    float amount;
};

struct Stage {
    std::vector<Step> steps;
    bool power;
};

// Loud noise with the odd non-finite sample, quiet noise, subnormals and
// silence, in turns of a few thousand frames, so the echoes of one part ring
// into the next. Plain, it stays finite, normal and within full scale, as a
// host that clamps its files and flushes subnormals (ecasound) keeps it.
std::vector<float> signal(long frames, bool plain) {
    constexpr float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::max(),
                                  1e30f,
                                  -0.0f};
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1dull;
    };
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // Uniform in [-2, 2) with 24 significant bits, so every scaling below is exact.
        const float x = static_cast<float>(next() >> 40) * 0x1p-22f - 2.0f;
        switch ((i / 2 / 2500) % 4) {
        case 0:
            if (plain) {
                out[i] = x * 0.5f;
            } else {
                out[i] = next() % 997 == 0 ? specials[next() % 6] : x;
            }
            break;
        case 1:
            out[i] = x * 0x1p-12f;
            break;
        case 2:
            out[i] = x * (plain ? 0x1p-100f : 0x1p-140f); // subnormal unless plain
            break;
        default:
            out[i] = 0.0f;
        }
    }
    return out;
}

bool parseStage(const std::string& text, Stage& stage) {
    const size_t colon = text.find(':');
    stage.power = colon == std::string::npos;
    if (!stage.power && text.substr(colon) != std::string(":off")) {
        return false;
    }
    const std::string steps = text.substr(0, colon);
    for (size_t at = 0; at <= steps.size();) {
        const size_t comma = std::min(steps.find(',', at), steps.size());
        const std::string step = steps.substr(at, comma - at);
        char* end = nullptr;
        Step s{0, std::strtof(step.c_str(), &end)};
        if (step.empty() || end == step.c_str()) {
            return false;
        }
        if (*end == '@' && !stage.steps.empty()) {
            const char* frame = end + 1;
            s.frame = std::strtol(frame, &end, 10);
            if (end == frame || s.frame <= stage.steps.back().frame) {
                return false;
            }
        }
        if (*end != '\0' || (stage.steps.empty() != (s.frame == 0))) {
            return false;
        }
        stage.steps.push_back(s);
        at = comma + 1;
    }
    return true;
}

float held(float amount) {
    return std::isnan(amount) ? 0.0f : std::min(std::max(amount, 0.0f), 1.0f);
}

// Each stage's output is the next one's input, one fresh instance each.
void expect(std::vector<float>& samples, const std::vector<Stage>& stages) {
    const size_t frames = samples.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = samples[2 * i];
        right[i] = samples[2 * i + 1];
    }
    for (const Stage& stage : stages) {
        reference::Model model;
        model.enabled = stage.power;
        for (size_t i = 0; i < stage.steps.size(); ++i) {
            const size_t from = std::min(static_cast<size_t>(stage.steps[i].frame), frames);
            const size_t to = i + 1 < stage.steps.size()
                                  ? std::min(static_cast<size_t>(stage.steps[i + 1].frame), frames)
                                  : frames;
            model.process(left.data() + from, right.data() + from, left.data() + from,
                          right.data() + from, static_cast<int32_t>(to - from),
                          held(stage.steps[i].amount));
        }
    }
    for (size_t i = 0; i < frames; ++i) {
        samples[2 * i] = left[i];
        samples[2 * i + 1] = right[i];
    }
}

bool write(const std::vector<float>& samples) {
    return std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) == samples.size() &&
           std::fflush(stdout) == 0;
}

int usage() {
    std::fputs("usage: lv2_oracle signal FRAMES [--plain] | expect IN.raw "
               "AMOUNT[,AMOUNT@FRAME...][:off]...\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "signal") == 0) {
        const bool plain = argc == 4 && std::strcmp(argv[3], "--plain") == 0;
        const long frames = std::strtol(argv[2], nullptr, 10);
        if (frames <= 0 || (argc == 4 && !plain)) {
            return usage();
        }
        return write(signal(frames, plain)) ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "expect") == 0) {
        std::vector<Stage> stages(static_cast<size_t>(argc - 3));
        for (int i = 3; i < argc; ++i) {
            if (!parseStage(argv[i], stages[static_cast<size_t>(i - 3)])) {
                return usage();
            }
        }
        std::vector<float> samples;
        if (!readRawStereo("lv2_oracle", argv[2], samples)) {
            return 1;
        }
        expect(samples, stages);
        return write(samples) ? 0 : 1;
    }
    return usage();
}
