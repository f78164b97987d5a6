// A minimal VST 2 host for the command line: loads one plug-in file, prints
// what its record announces, or streams raw interleaved 32-bit float stereo
// from stdin to stdout through processReplacing.
#include "vst2.h"

#include <sys/stat.h>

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
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Distinct codes, so scripts can tell the failures apart.
enum Exit : int {
    // The numbers are repeated in kUsageText, so the two must change together. 1 is not used.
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

// Goes to stdout for --help, and to stderr after the message for a bad command line.
const char* const kUsageText =
    "usage: thudmore-host PLUGIN [--amount A] [--block N]\n"
    "       thudmore-host PLUGIN --info\n"
    "Streams raw interleaved 32-bit float stereo from stdin to stdout through the\n"
    "plug-in, in blocks of N frames (default 512). --amount sets parameter 0\n"
    "(default: the plug-in's own value). --info prints the effect record.\n"
    "Exits: 2 usage, 3 no such file, 4 not loadable, 5 no VSTPluginMain, 6 no record,\n"
    "7 wrong magic, 8 not a stereo replacing effect, 9 input or output failed.\n";

// Returns its code so that a caller can report and leave in one statement. Messages stay off
// stdout, which carries the audio.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "thudmore-host: %s\n", message.c_str());
    return code;
}

// Answers 0 to every request from the plug-in, whatever the opcode.
intptr_t hostCallback(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    return 0;
}

struct Options {
    const char* plugin = nullptr;
    bool info = false;
    // Kept apart from amount because 0 is a valid setting: without --amount the plug-in keeps its
    // own value.
    bool setAmount = false;
    float amount = 0.0f;
    long block = 512;
};

// The whole text must be a number: "0.5x" leaves end at the x, and an empty text leaves end at its
// start, so both are refused.
bool parseFloat(const char* text, float& value) {
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

bool parseBlock(const char* text, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise refuse
    // a good number. The upper limit, 1048576, also keeps the frame count within the int32_t that
    // processReplacing takes.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value >= 1 && value <= (1L << 20);
}

bool parseArgs(int argc, char** argv, Options& options, std::string& error) {
    // Stops at the first bad argument. The value after --amount or --block is consumed whatever it
    // looks like, so "--amount -1" reads -1 and not an unknown option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            std::exit(kOk);
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--amount") {
            // hasValue is tested first, so ++i never steps past the last argument.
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
            // A lone "-" is not an option here; it falls through and is taken as the plug-in's
            // file name.
            error = "unknown option " + arg;
            return false;
        } else if (options.plugin == nullptr) {
            // Points into argv, which lasts for the whole run, and not into arg, which is gone
            // after this pass.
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

// The loaded module, unloaded when it goes out of scope.
class Module {
  public:
    // A copy would hold the same handle and unload the library twice.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module() = default;
    ~Module() {
#ifdef _WIN32
        if (handle_ != nullptr) {
            FreeLibrary(handle_);
        }
#else
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
#endif
    }

    // On failure, error says why.
    bool load(const char* path, std::string& error) {
#ifdef _WIN32
        // A name without an extension would otherwise get ".dll" appended.
        std::string name = path;
        // A dot in a folder name must not count as an extension, so the search starts after the
        // last slash. A final dot tells LoadLibrary that the name has none.
        const size_t slash = name.find_last_of("/\\");
        if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) {
            name += '.';
        }
        // Keeps Windows from showing an error box, which would hold up a script until someone
        // closed it.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        handle_ = LoadLibraryA(name.c_str());
        if (handle_ == nullptr) {
            // Read straight after the failed load, before another system call can replace the
            // code.
            error = systemMessage(GetLastError());
        }
#else
        // A bare name would be searched for on the library path instead.
        const std::string name =
            std::strchr(path, '/') != nullptr ? path : std::string("./") + path;
        // All symbols are resolved now, so a missing one is reported as a load failure and not met
        // while streaming.
        handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            error = dlerror();
        }
#endif
        return handle_ != nullptr;
    }

    void* symbol(const char* name) const {
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        return dlsym(handle_, name);
#endif
    }

  private:
#ifdef _WIN32
    static std::string systemMessage(DWORD code) {
        char text[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr);
        std::string message = text;
        // The system texts carry a placeholder for the file, as in "%1 is not a valid Win32
        // application", which FORMAT_MESSAGE_IGNORE_INSERTS leaves in place.
        const size_t insert = message.find("%1");
        if (insert != std::string::npos) {
            message.replace(insert, 2, "the file");
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        return message.empty() ? "error " + std::to_string(code) : message;
    }
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

// A plug-in that does not write to the buffer yields an empty string, so its line in the --info
// output has a label and no value.
std::string queryText(AEffect* effect, int32_t opcode) {
    char text[256] = {};
    effect->dispatcher(effect, opcode, 0, 0, text, 0.0f);
    // Ends the text even if the plug-in filled the whole buffer without a terminator.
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
    // A pipe can deliver less than a block at a time. Collecting the full count here lets stream()
    // take a short block as the end of input.
    size_t done = 0;
    while (done < bytes) {
        const size_t got = std::fread(data + done, 1, bytes - done, stdin);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Writes as many frames as it reads and adds no tail. The buffers are allocated once and reused,
// and only the last block can be shorter than the rest.
int stream(AEffect* effect, long block) {
    const size_t frames = static_cast<size_t>(block);
    std::vector<float> interleaved(2 * frames);
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    char* bytes = reinterpret_cast<char*>(interleaved.data());
    const size_t frameBytes = 2 * sizeof(float);

    for (;;) {
        const size_t got = readFully(bytes, frames * frameBytes);
        // Tested before the remainder, so that a read error in mid-frame is not reported as
        // malformed input.
        if (std::ferror(stdin)) {
            return fail(kIoError, "cannot read stdin");
        }
        // A frame is 8 bytes, so a last read of 20 bytes leaves 4 over and fails. Its two whole
        // frames are dropped, but earlier blocks have already been written.
        if (got % frameBytes != 0) {
            return fail(kIoError, "input ends inside a frame (not raw float stereo?)");
        }
        const size_t n = got / frameBytes;
        // Reached with empty input, or when the input ended exactly on a block boundary.
        if (n == 0) {
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            inL[i] = interleaved[2 * i];
            inR[i] = interleaved[2 * i + 1];
        }
        effect->processReplacing(effect, inputs, outputs, static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            interleaved[2 * i] = outL[i];
            interleaved[2 * i + 1] = outR[i];
        }
        if (std::fwrite(bytes, frameBytes, n, stdout) != n) {
            return fail(kIoError, "cannot write stdout");
        }
        // Input has ended, so another read is not needed.
        if (n < frames) {
            break;
        }
    }
    // The last frames may still be in stdio's buffer, and a full disk or closed pipe may only show
    // up here.
    if (std::fflush(stdout) != 0) {
        return fail(kIoError, "cannot write stdout");
    }
    return kOk;
}

int run(const Options& options) {
    struct stat st;
    // Checked apart from loading, so that a wrong path gives 3 and a file the loader refuses gives
    // 4.
    if (stat(options.plugin, &st) != 0) {
        return fail(kMissingFile, std::string("no such file: ") + options.plugin);
    }
    // Unloads on every return below. On the normal path that comes after effClose, while the
    // plug-in's code must still be in memory.
    Module module;
    std::string error;
    if (!module.load(options.plugin, error)) {
        return fail(kNotLoadable,
                    std::string("not a loadable plug-in: ") + options.plugin + " (" + error + ")");
    }
    auto* entry = reinterpret_cast<AEffect* (*)(HostCallback)>(module.symbol("VSTPluginMain"));
    if (entry == nullptr) {
        return fail(kNoEntry, std::string("no VSTPluginMain in ") + options.plugin);
    }
    AEffect* effect = entry(hostCallback);
    if (effect == nullptr) {
        return fail(kNullRecord, "VSTPluginMain returned no effect record");
    }
    if (effect->magic != kEffectMagic) {
        char text[80];
        std::snprintf(text, sizeof text,
                      "effect record has magic 0x%08" PRIx32 ", not 0x%08" PRIx32,
                      static_cast<uint32_t>(effect->magic), static_cast<uint32_t>(kEffectMagic));
        return fail(kBadMagic, text);
    }
    if (effect->dispatcher == nullptr) {
        return fail(kUnsupported, "effect record has no dispatcher");
    }
    // --info needs only the dispatcher and the record, so it also describes effects that could not
    // be streamed, such as a mono one.
    if (!options.info && (effect->processReplacing == nullptr || effect->numInputs != 2 ||
                          effect->numOutputs != 2 || effect->setParameter == nullptr)) {
        return fail(kUnsupported, "not a stereo effect with replacing processing");
    }

    // Sent before any query, parameter or audio. From here on there is no early return, so
    // effClose is sent even after an input or output error.
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    int code = kOk;
    if (options.info) {
        printInfo(effect);
        if (std::fflush(stdout) != 0) {
            code = fail(kIoError, "cannot write stdout");
        }
    } else {
        if (options.setAmount) {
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
    // In text mode Windows would change 0x0A and 0x0D 0x0A bytes and take 0x1A as the end of
    // input, all of which can occur inside float samples.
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
