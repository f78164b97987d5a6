// A minimal VST 2 host for the command line: loads one plug-in file, prints
// what its record announces, or streams raw interleaved 32-bit float stereo
// from stdin to stdout through processReplacing.
#include "plugin_loader.h"
#include "vst2.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Distinct codes, so scripts can tell the failures apart.
enum Exit : int {
    // The same numbers are spelled out in kUsageText, so a code added or changed here has to be
    // changed there too.
    kOk = 0,
    kUsage = 2,
    kMissingFile = 3,
    kNotLoadable = 4,
    kNoEntry = 5,
    kNullRecord = 6,
    kBadMagic = 7,
    kUnsupported = 8,
    kIoError = 9,
};

const char* const kUsageText =
    "usage: thudmore-host PLUGIN [--amount A] [--block N]\n"
    "       thudmore-host PLUGIN --info\n"
    "Streams raw interleaved 32-bit float stereo from stdin to stdout through the\n"
    "plug-in, in blocks of N frames (default 512). --amount sets parameter 0\n"
    "(default: the plug-in's own value). --info prints the effect record.\n"
    "Exits: 2 usage, 3 no such file, 4 not loadable, 5 no VSTPluginMain, 6 no record,\n"
    "7 wrong magic, 8 not a stereo replacing effect, 9 input or output failed.\n";

// Hands the code back so that a caller can report and return in one statement. The message goes to
// stderr because stdout carries the audio.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "thudmore-host: %s\n", message.c_str());
    return code;
}

struct Options {
    const char* plugin = nullptr;
    bool info = false;
    // Kept apart from the amount because 0 is a valid setting: without this flag, "not given"
    // could not be told from --amount 0, and the plug-in's own value would be overwritten.
    bool setAmount = false;
    float amount = 0.0f;
    long block = 512;
};

// The whole text must be a number: an empty string leaves end at text, and "0.5x" leaves it at the
// x, so both are refused.
bool parseFloat(const char* text, float& value) {
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

bool parseBlock(const char* text, long& value) {
    char* end = nullptr;
    // strtol sets errno when a number overflows but never clears it, so a value left by an earlier
    // call would make a good number fail the test below.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value >= 1 && value <= (1L << 20);
}

// Goes through the arguments once, left to right, and stops at the first error. An option given
// twice keeps its last value, while a second plug-in file is an error.
bool parseArgs(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            std::exit(kOk);
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--amount") {
            // The increment runs only when a value follows, so argv is not read past its end. The
            // value is consumed whatever it looks like, which lets "--amount -1" through as a
            // number.
            if (!hasValue || !parseFloat(argv[++i], options.amount)) {
                error = "--amount needs a number";
                return false;
            }
            options.setAmount = true;
        } else if (arg == "--block") {
            if (!hasValue || !parseBlock(argv[++i], options.block)) {
                error = "--block needs a whole number from 1 to 1048576";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here: the length test lets it fall through as a plug-in file
            // name.
            error = "unknown option " + arg;
            return false;
        } else if (options.plugin == nullptr) {
            // Points into argv, not into arg, which is destroyed at the end of each turn of the
            // loop.
            options.plugin = argv[i];
        } else {
            error = "more than one plug-in file given";
            return false;
        }
    }
    if (options.plugin == nullptr) {
        error = "no plug-in file given";
        return false;
    }
    return true;
}

std::string queryText(AEffect* effect, int32_t opcode) {
    // Zeroed first, so an opcode the plug-in leaves unanswered reads as an empty string.
    char text[256] = {};
    effect->dispatcher(effect, opcode, 0, 0, text, 0.0f);
    // Ends the text inside the buffer even if the plug-in filled all 256 bytes without a
    // terminator.
    text[sizeof text - 1] = '\0';
    return text;
}

void printInfo(AEffect* effect) {
    std::printf("name: %s\n", queryText(effect, effGetEffectName).c_str());
    std::printf("vendor: %s\n", queryText(effect, effGetVendorString).c_str());
    std::printf("product: %s\n", queryText(effect, effGetProductString).c_str());
    std::printf("uniqueID: 0x%08" PRIx32 "\n", static_cast<uint32_t>(effect->uniqueID));
    std::printf("numInputs: %" PRId32 "\n", effect->numInputs);
    std::printf("numOutputs: %" PRId32 "\n", effect->numOutputs);
    std::printf("numParams: %" PRId32 "\n", effect->numParams);
    std::printf("flags: 0x%" PRIx32 "\n", static_cast<uint32_t>(effect->flags));
    std::printf("version: %" PRId32 "\n", effect->version);
}

// Reads up to bytes from stdin, stopping early only at the end of input.
size_t readFully(char* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const size_t got = std::fread(data + done, 1, bytes - done, stdin);
        // Zero means either end of input or a read error; stream tells them apart with ferror.
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Each turn reads a block, processes it in place and writes it from the same buffer. Only the last
// block may be shorter: 1000 frames at the default 512 go through as 512 and 488.
int stream(AEffect* effect, long block) {
    const size_t frames = static_cast<size_t>(block);
    std::vector<float> interleaved(2 * frames);
    StereoBlock processor(effect, frames);
    char* bytes = reinterpret_cast<char*>(interleaved.data());
    const size_t frameBytes = 2 * sizeof(float);

    for (;;) {
        const size_t got = readFully(bytes, frames * frameBytes);
        // Asked before the length is checked, so that a read that failed midway is not reported as
        // a broken frame.
        if (std::ferror(stdin)) {
            return fail(kIoError, "cannot read stdin");
        }
        // A frame is 8 bytes, so 20 bytes left at the end, two frames and a half, are refused and
        // none of that block is written.
        if (got % frameBytes != 0) {
            return fail(kIoError, "input ends inside a frame (not raw float stereo?)");
        }
        const size_t n = got / frameBytes;
        if (n == 0) {
            break;
        }
        processor.process(interleaved.data(), n);
        if (std::fwrite(bytes, frameBytes, n, stdout) != n) {
            return fail(kIoError, "cannot write stdout");
        }
        // A short block can only be the last, so there is no further read. Input that is a whole
        // number of blocks ends at the n == 0 test instead.
        if (n < frames) {
            break;
        }
    }
    // fwrite may only have filled the stdio buffer, so a full disk or closed pipe can first show
    // here.
    if (std::fflush(stdout) != 0) {
        return fail(kIoError, "cannot write stdout");
    }
    return kOk;
}

int run(const Options& options) {
    PluginModule module;
    std::string error;
    switch (module.load(options.plugin, !options.info, error)) {
    case LoadResult::ok:
        break;
    case LoadResult::missingFile:
        return fail(kMissingFile, error);
    case LoadResult::notLoadable:
        return fail(kNotLoadable, error);
    case LoadResult::noEntry:
        return fail(kNoEntry, error);
    case LoadResult::nullRecord:
        return fail(kNullRecord, error);
    case LoadResult::badMagic:
        return fail(kBadMagic, error);
    case LoadResult::unsupported:
        return fail(kUnsupported, error);
    }
    AEffect* effect = module.effect();

    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    // From effOpen on, failures are kept in code instead of returned at once, so that effClose is
    // sent on every path.
    int code = kOk;
    if (options.info) {
        printInfo(effect);
        if (std::fflush(stdout) != 0) {
            code = fail(kIoError, "cannot write stdout");
        }
    } else {
        if (options.setAmount) {
            // Set after effOpen and before the first block, so the whole stream is processed with
            // it.
            effect->setParameter(effect, 0, options.amount);
        }
        code = stream(effect, options.block);
    }
    // The plug-in may release the record here; it is not touched afterwards.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return code;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // In text mode Windows would turn CR LF pairs into LF on input, add CR bytes on output and
    // take 0x1A as the end of input, all of which can occur inside raw floats.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    Options options;
    std::string error;
    if (!parseArgs(argc, argv, options, error)) {
        std::fprintf(stderr, "thudmore-host: %s\n%s", error.c_str(), kUsageText);
        return kUsage;
    }
    return run(options);
}
