/*
 * Turns the thudmore-render command line into a filled-in Options, and derives from it the
 * libsndfile format number and a readable name for that format. parseArgs runs the getopt loop,
 * passing amounts, block sizes and bit depths to small parsers that return false with a message,
 * which it reports as a usage error. Checks that need both the container and the bit depth wait
 * until the loop is over, since options come in any order and the container may come from OUT's
 * name. outputFormat and formatLabel read the settled container and bits, so they are meaningful
 * only after parseArgs has returned -1. Throughout, bits is 16, 24 or 32 for whole numbers, -1 for
 * float and 0 for no choice, which is what Ogg Vorbis keeps.
 */
#include "options.h"

#include "messages.h"
#include "tail.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// 1048576 frames; the help text spells this number out, so the two must change together.
constexpr long kMaxBlock = 1L << 20;

// The order matters: containerNamed picks AIFF by its index, 1, for the short name "aif". Options
// keeps a pointer to an entry here, which stays valid for the whole run. Names are in lower case
// because they are compared exactly.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, "WAV"},
    {"aiff", SF_FORMAT_AIFF, "AIFF"},
    {"flac", SF_FORMAT_FLAC, "FLAC"},
    {"ogg", SF_FORMAT_OGG, "Ogg Vorbis"},
};

// %s: the amount's default; %d: the tail's length in frames.
const char* const kHelp =
    "usage: thudmore-render [OPTION]... IN OUT\n"
    "Runs the sound file IN through Thudmore and writes OUT: stereo, at IN's\n"
    "sample rate. IN may be any file libsndfile reads (WAV, AIFF, FLAC, Ogg and\n"
    "more), mono or stereo; a mono file feeds both of Thudmore's inputs. OUT's\n"
    "format comes from its name: .wav, .aiff or .aif, .flac, .ogg (Ogg Vorbis).\n"
    "\n"
    "  -a, --amount=A  the amount, 0 to 1 (default %s, where the plug-in starts)\n"
    "  -b, --bits=B    OUT's samples: 16, 24, 32 (whole numbers) or float (32-bit\n"
    "                  float); default float for WAV and AIFF, 24 for FLAC (which\n"
    "                  holds 16 or 24); Ogg Vorbis takes none. Float AIFF is\n"
    "                  AIFF-C, which some older programs cannot read; whole\n"
    "                  numbers give plain AIFF\n"
    "  -f, --format=F  write OUT as wav, aiff, flac or ogg, whatever its name\n"
    "      --no-tail   end OUT where IN ends; by default it runs on %d frames, until\n"
    "                  the last echo has sounded\n"
    "      --downmix   accept more than two channels, averaged to mono\n"
    "  -q, --quiet     no summary line at the end\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "\n"
    "Float samples are neither clipped nor rounded, above full scale too.\n"
    "Whole-number output is rounded and clipped at full scale. An existing OUT is\n"
    "replaced only when the render succeeds; a failed one leaves no file. OUT may\n"
    "not be IN, by any name, nor a device or a pipe. A WAV that may pass 4 GiB is\n"
    "written as RF64, the WAV form for large files; an AIFF that would is refused.\n"
    "OUT is read back before it replaces anything: all of it, or no file. When IN\n"
    "holds less sound than its header gives, a warning says so and OUT holds what\n"
    "is there.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written or the plug-in\n"
    "failed, 2 the command line is wrong (OUT the same file as IN, a device or a\n"
    "pipe, or an AIFF past 4 GiB included). Stopped by a signal, it leaves no\n"
    "file (an existing OUT as it was) and ends by that signal (exit status 130\n"
    "in a shell after Ctrl-C).\n"
    "\n"
    "For testing Thudmore (none of these changes the sound):\n"
    "      --block=N   frames per processing call, 1 to 1048576 (default 512)\n"
    "      --so        run the Linux plug-in, Thudmore.so, in this process (the\n"
    "                  default where Thudmore.so is beside this program, as\n"
    "                  installed)\n"
    "      --dll       run the Windows plug-in, Thudmore.dll, under Wine (the\n"
    "                  default in a source tree, and only there)\n"
    "The Linux plug-in is the Thudmore.so beside this program, or in a source\n"
    "tree the build tree's; the Windows one and its host come from build/windows\n"
    "beside it (build/demo-windows for the demo's tree). Other files: THUDMORE_SO,\n"
    "THUDMORE_DLL, THUDMORE_HOST_EXE (thudmore-host.exe), and THUDMORE_RENDER_WINE\n"
    "(the Wine session's folder; one already running there is used and left\n"
    "running).\n";

// The caller must pass lower case; an unknown or empty name gives nullptr.
const Container* containerNamed(const std::string& name) {
    for (const Container& c : kContainers) {
        if (name == c.name) {
            return &c;
        }
    }
    return name == "aif" ? &kContainers[1] : nullptr;
}

std::string lower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 127 can be, so it goes through unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "mix.wav/out" has no extension, while
    // "mix.d/Out.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return lower(path.substr(dot + 1));
}

bool parseAmount(const char* text, float& value, std::string& error) {
    char* end = nullptr;
    errno = 0;
    value = std::strtof(text, &end);
    // The whole text must be consumed, so "0.5x" and an empty value fail here. strtof also reads
    // "nan", which has to be caught by name.
    if (end == text || *end != '\0' || std::isnan(value)) {
        error = std::string("--amount ") + text + " is not a number: give one from 0 to 1";
        return false;
    }
    // Both ends are allowed. Infinity and numbers too large for a float, such as 1e99, come back
    // from strtof as infinite and are refused here.
    if (!(value >= 0.0f && value <= 1.0f)) {
        error = std::string("--amount ") + text + " is out of range: the amount goes from 0 to 1";
        return false;
    }
    return true;
}

bool parseBlock(const char* text, long& value, std::string& error) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    // Base 10 only: "0x200" stops at the x and "512.5" at the point, so both are refused. A number
    // too big for long sets errno, which is why it is cleared before the call.
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > kMaxBlock) {
        error = std::string("--block ") + text + ": give a whole number of frames from 1 to " +
                std::to_string(kMaxBlock);
        return false;
    }
    return true;
}

bool parseBits(const char* text, int& bits, std::string& error) {
    const std::string t = lower(text);
    // Compared as text, not as a number, so "016" or "+16" is refused; "Float" passes because of
    // the lower-casing.
    if (t == "16" || t == "24" || t == "32") {
        bits = std::atoi(t.c_str());
    } else if (t == "float") {
        bits = -1;
    } else {
        error = std::string("--bits ") + text + ": choose 16, 24, 32 or float";
        return false;
    }
    return true;
}

} // namespace

// Returns -1 when the render should go ahead, otherwise the exit code to end with: 0 after --help
// or --version, 2 for a wrong command line. Expects o to arrive with a null container and bits 0,
// since those values mean "not given" below. On an error o may be partly filled.
int parseArgs(int argc, char** argv, Options& o) {
    // Options with no short letter are numbered from 256, above any character, so they cannot
    // collide with the letters in the switch.
    enum { kNoTail = 256, kDownmix, kBlock, kDll, kSo };
    const option longOptions[] = {
        {"amount", required_argument, nullptr, 'a'}, {"bits", required_argument, nullptr, 'b'},
        {"format", required_argument, nullptr, 'f'}, {"no-tail", no_argument, nullptr, kNoTail},
        {"downmix", no_argument, nullptr, kDownmix}, {"block", required_argument, nullptr, kBlock},
        {"dll", no_argument, nullptr, kDll},         {"so", no_argument, nullptr, kSo},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
    // getopt prints nothing itself; the messages below replace its own. The leading colon in the
    // short option string makes a missing value come back as ':' instead of '?'.
    opterr = 0;
    std::string error;
    for (;;) {
        const int c = getopt_long(argc, argv, ":a:b:f:qhV", longOptions, nullptr);
        if (c == -1) {
            break;
        }
        // The option as typed, for the messages: a short one inside a group
        // such as -qx has only its letter.
        std::string given = argv[optind - 1];
        // "--block=0" is cut to "--block"; without an equals sign, find gives npos and the text
        // stays whole.
        if (given.rfind("--", 0) == 0) {
            given = given.substr(0, given.find('='));
        } else if (optopt != 0 && std::isalnum(optopt)) {
            given = std::string("-") + static_cast<char>(optopt);
        }
        switch (c) {
        case 'a':
            if (!parseAmount(optarg, o.amount, error)) {
                return usageError(error);
            }
            break;
        case 'b':
            if (!parseBits(optarg, o.bits, error)) {
                return usageError(error);
            }
            break;
        case 'f':
            // Set here, the container is no longer null after the loop, so OUT's name is not
            // consulted.
            o.container = containerNamed(lower(optarg));
            if (o.container == nullptr) {
                return usageError(std::string("--format ") + optarg +
                                  ": choose wav, aiff, flac or ogg");
            }
            break;
        case kNoTail:
            o.tail = false;
            break;
        case kDownmix:
            o.downmix = true;
            break;
        case kBlock:
            if (!parseBlock(optarg, o.block, error)) {
                return usageError(error);
            }
            break;
        case kDll:
            // Where both --dll and --so are given, the later one wins.
            o.backend = Backend::dll;
            break;
        case kSo:
            o.backend = Backend::so;
            break;
        case 'q':
            o.quiet = true;
            break;
        // Help and version return at once: what follows them is not looked at, but an error in an
        // earlier option has already ended the run with 2.
        case 'h':
            char amount[32];
            thudmore::formatControl(thudmore::kAmount,
                                    thudmore::kControls[thudmore::kAmount].defaultValue, amount,
                                    sizeof amount);
            // The help text is itself a printf format, so a literal percent sign added to it must
            // be doubled, and its %s and %d must keep this order.
            std::printf(kHelp, amount, static_cast<int>(kTailFrames));
            return kExitOk;
        case 'V':
            std::printf("thudmore-render (Thudmore) %s\n", THUDMORE_VERSION);
            return kExitOk;
        case ':':
            return usageError(given + " needs a value (see --help)");
        default:
            // getopt names the option in optopt when it was known but given a value.
            if (optopt != 0 && given.rfind("--", 0) == 0) {
                return usageError(given + " takes no value (see --help)");
            }
            return usageError("unknown option " + given + " (see --help)");
        }
    }
    // By default GNU getopt_long moves the file names behind the options, so optind is at the
    // first of them even for "IN OUT --quiet".
    const int files = argc - optind;
    if (files != 2) {
        return usageError(files < 2 ? "give an input file and an output file (see --help)"
                                    : std::string("one input and one output, not ") +
                                          std::to_string(files) + " files (see --help)");
    }
    o.in = argv[optind];
    o.out = argv[optind + 1];

    if (o.container == nullptr) {
        o.container = containerNamed(extensionOf(o.out));
        if (o.container == nullptr) {
            return usageError(std::string("cannot tell a format from the name ") + o.out +
                              ": end it in .wav, .aiff, .aif, .flac or .ogg, or give --format");
        }
    }
    // Only an explicit choice can be 32 or -1 at this point, as the defaults are filled in further
    // down; moving them above this check would need care not to refuse a plain FLAC render.
    if (o.container->major == SF_FORMAT_FLAC && (o.bits == 32 || o.bits == -1)) {
        return usageError(std::string("--bits ") + (o.bits == -1 ? "float" : "32") +
                          ": FLAC holds 16 or 24 bits");
    }
    if (o.container->major == SF_FORMAT_OGG && o.bits != 0) {
        return usageError("--bits does not apply to Ogg Vorbis, which is lossy");
    }
    // FLAC gets 24, WAV and AIFF get float. Ogg stays at 0, which the two functions below take to
    // mean Vorbis.
    if (o.bits == 0 && o.container->major != SF_FORMAT_OGG) {
        o.bits = o.container->major == SF_FORMAT_FLAC ? 24 : -1;
    }
    return -1;
}

// A libsndfile format is a container and a sample encoding combined with OR: a FLAC with no --bits
// has bits 24 by now and gives SF_FORMAT_FLAC | SF_FORMAT_PCM_24. Bits 0 leaves the Vorbis
// starting value, which suits only the Ogg container.
int outputFormat(const Options& o) {
    int sub = SF_FORMAT_VORBIS;
    switch (o.bits) {
    case 16:
        sub = SF_FORMAT_PCM_16;
        break;
    case 24:
        sub = SF_FORMAT_PCM_24;
        break;
    case 32:
        sub = SF_FORMAT_PCM_32;
        break;
    case -1:
        sub = SF_FORMAT_FLOAT;
        break;
    default:
        break;
    }
    return o.container->major | sub;
}

// Gives for example "24-bit FLAC", "32-bit float WAV" or just "Ogg Vorbis". The special values 0
// and -1 must be handled before the last line, which prints bits as a number.
std::string formatLabel(const Options& o) {
    if (o.bits == 0) {
        return o.container->label;
    }
    if (o.bits == -1) {
        // libsndfile writes float AIFF as AIFF-C: say so, for programs that
        // read only plain AIFF.
        return std::string("32-bit float ") + o.container->label +
               (o.container->major == SF_FORMAT_AIFF ? "-C" : "");
    }
    return std::to_string(o.bits) + "-bit " + o.container->label;
}
