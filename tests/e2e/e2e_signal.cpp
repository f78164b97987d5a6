// Test signals for the end-to-end cases, and the exact outputs they must give.
// Built in the same preset as the plug-in, so under Wine it is a Windows program.
//
//   e2e_signal impulses FRAMES                > in.raw
//   e2e_signal noise FRAMES SEED [--specials] > in.raw
//   e2e_signal check-impulses FRAMES AMOUNT OUT.raw...
//   e2e_signal check-clipper IN.raw OUT.raw      (outputs at amount 0)
//
// Files are raw interleaved 32-bit float stereo. Checks exit 1 on a mismatch.
#include "float_bits.h"
#include "raw_stereo.h"
#include "reference_model.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct Frame {
    float left;
    float right;
};
static_assert(sizeof(Frame) == 8);

// Isolated impulses: spaced further apart than the longest delay, at positions
// that fall on every offset within a block of any size the tests use.
constexpr long kFirstImpulse = 10;
constexpr long kImpulseSpacing = 97;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();
constexpr Frame kImpulses[] = {
    {1.0f, 1.0f},    // the unit impulse on both inputs: m = 1
    {2.0f, 0.0f},    // one side only, same mono sum
    {0.5f, -1.5f},   // m = -0.5
    {-3.0f, -1.0f},  // deep into the clipper
    {0.25f, 0.125f}, // gently
    {kNaN, 1.0f},    // silent at once and again at each tap
    {kInf, 1.0f},    // clips to 1, and its echo too unless the gain is 0
    {-kInf, 0.0f},   // the same, negative
    {kMax, kMax},    // the sum overflows before the halving
    {kTiny, kTiny},  // halving the sum keeps it; halving each side would not
};
constexpr long kImpulseCount = sizeof kImpulses / sizeof kImpulses[0];

std::vector<Frame> impulseTrain(long frames) {
    std::vector<Frame> signal(static_cast<size_t>(frames), Frame{0.0f, 0.0f});
    for (long p = kFirstImpulse, j = 0; p < frames; p += kImpulseSpacing, ++j) {
        signal[static_cast<size_t>(p)] = kImpulses[j % kImpulseCount];
    }
    return signal;
}

// xorshift64*: the same sequence from every compiler and C library.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1dull;
    }
    // Uniform in [-2, 2): loud enough to reach the clipper's flat part.
    float sample() { return static_cast<float>(next() >> 40) * 0x1p-22f - 2.0f; }
};

// Dropped into the noise now and then; kMax paired with itself overflows the sum.
constexpr float kSpecials[] = {kNaN, kInf, -kInf, kMax, kTiny, -0.0f, 1e30f};

std::vector<Frame> noise(long frames, uint64_t seed, bool specials) {
    Random random{seed * 0x9e3779b97f4a7c15ull + 1};
    std::vector<Frame> signal(static_cast<size_t>(frames));
    for (Frame& f : signal) {
        f.left = random.sample();
        f.right = random.sample();
        if (specials && random.next() % 61 == 0) {
            const uint64_t pick = random.next();
            const size_t count = sizeof kSpecials / sizeof kSpecials[0];
            f.left = kSpecials[pick % count];
            if ((pick >> 32) % 2 == 0) {
                f.right = kSpecials[(pick >> 8) % count];
            }
        }
    }
    return signal;
}

bool readFrames(const char* path, std::vector<Frame>& frames) {
    std::vector<float> samples;
    if (!readRawStereo("e2e_signal", path, samples)) {
        return false;
    }
    frames.resize(samples.size() / 2);
    std::memcpy(frames.data(), samples.data(), samples.size() * sizeof(float));
    return true;
}

// Compares bit for bit and reports the first few differences.
bool compare(const char* path, const std::vector<Frame>& expected,
             const std::vector<Frame>& actual) {
    if (actual.size() != expected.size()) {
        std::fprintf(stderr, "%s: %zu frames, expected %zu\n", path, actual.size(),
                     expected.size());
        return false;
    }
    int shown = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const float e[2] = {expected[i].left, expected[i].right};
        const float a[2] = {actual[i].left, actual[i].right};
        for (int side = 0; side < 2; ++side) {
            if (bitsOf(e[side]) == bitsOf(a[side])) {
                continue;
            }
            ++wrong;
            if (shown++ < 8) {
                std::fprintf(stderr,
                             "%s: frame %zu %s: got %a (0x%08" PRIx32 "), expected %a (0x%08" PRIx32
                             ")\n",
                             path, i, side == 0 ? "left" : "right", static_cast<double>(a[side]),
                             bitsOf(a[side]), static_cast<double>(e[side]), bitsOf(e[side]));
            }
        }
    }
    if (wrong != 0) {
        std::fprintf(stderr, "%s: %zu samples differ\n", path, wrong);
    }
    return wrong == 0;
}

// Tap delays by amount, as the effect's documentation tabulates them.
struct Delays {
    float amount;
    long left;
    long right;
};
constexpr Delays kDelays[] = {{0.0f, 18, 33}, {0.5f, 24, 42}, {0.7f, 26, 45}, {1.0f, 30, 51}};

// An isolated impulse of mono value m: tanh(1.4 m) at once, and on each side
// the copy scaled by (0.7 + a) a, clipped the same way, one delay later.
std::vector<Frame> impulseResponse(long frames, const Delays& d) {
    const float a = d.amount;
    std::vector<Frame> out(static_cast<size_t>(frames), Frame{0.0f, 0.0f});
    const std::vector<Frame> in = impulseTrain(frames);
    for (long p = 0; p < frames; ++p) {
        const float m = 0.5f * (in[static_cast<size_t>(p)].left + in[static_cast<size_t>(p)].right);
        if (m == 0.0f) {
            continue;
        }
        const float direct = reference::clip(m, 0.0f, a); // the taps read silence
        out[static_cast<size_t>(p)] = {direct, direct};
        const float echo = reference::clip(0.0f, m, a);
        if (p + d.left < frames) {
            out[static_cast<size_t>(p + d.left)].left = echo;
        }
        if (p + d.right < frames) {
            out[static_cast<size_t>(p + d.right)].right = echo;
        }
    }
    return out;
}

// At amount 0 the echo vanishes for finite input: both sides are tanh(1.4 m).
std::vector<Frame> clipperResponse(const std::vector<Frame>& in) {
    std::vector<Frame> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        out[i].left = out[i].right = reference::clip(0.5f * (in[i].left + in[i].right), 0.0f, 0.0f);
    }
    return out;
}

bool writeFrames(const std::vector<Frame>& frames) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return std::fwrite(frames.data(), sizeof(Frame), frames.size(), stdout) == frames.size() &&
           std::fflush(stdout) == 0;
}

long parseCount(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n > 0 ? n : -1;
}

int usage() {
    std::fputs("usage: e2e_signal impulses FRAMES | noise FRAMES SEED [--specials]\n"
               "       e2e_signal check-impulses FRAMES AMOUNT OUT... | check-clipper IN OUT\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "impulses" && argc == 3 && parseCount(argv[2]) > 0) {
        return writeFrames(impulseTrain(parseCount(argv[2]))) ? 0 : 1;
    }
    if (command == "noise" && (argc == 4 || argc == 5) && parseCount(argv[2]) > 0) {
        const bool specials = argc == 5 && std::string(argv[4]) == "--specials";
        if (argc == 5 && !specials) {
            return usage();
        }
        const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
        return writeFrames(noise(parseCount(argv[2]), seed, specials)) ? 0 : 1;
    }
    if (command == "check-impulses" && argc >= 5 && parseCount(argv[2]) > 0) {
        const float amount = std::strtof(argv[3], nullptr);
        const Delays* delays = nullptr;
        for (const Delays& d : kDelays) {
            if (d.amount == amount) {
                delays = &d;
            }
        }
        if (delays == nullptr) {
            std::fprintf(stderr, "e2e_signal: no tabulated delays for amount %s\n", argv[3]);
            return 2;
        }
        const std::vector<Frame> expected = impulseResponse(parseCount(argv[2]), *delays);
        bool ok = true;
        for (int i = 4; i < argc; ++i) {
            std::vector<Frame> actual;
            ok = readFrames(argv[i], actual) && compare(argv[i], expected, actual) && ok;
        }
        return ok ? 0 : 1;
    }
    if (command == "check-clipper" && argc == 4) {
        std::vector<Frame> in, actual;
        if (!readFrames(argv[2], in) || !readFrames(argv[3], actual)) {
            return 1;
        }
        return compare(argv[3], clipperResponse(in), actual) ? 0 : 1;
    }
    return usage();
}
