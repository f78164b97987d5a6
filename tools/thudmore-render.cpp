// thudmore-render: runs a sound file through Thudmore and writes the result,
// with libsndfile on both ends. The Linux plug-in runs in this process; the
// Windows DLL runs under Wine in thudmore-host.exe, fed raw float stereo
// through a pipe. The output goes to a temporary file beside OUT, renamed
// over it only once it is complete.
#include "plugin_loader.h"
#include "vst2.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The right echo at full amount comes 51 samples late: the last one to sound.
constexpr sf_count_t kTailFrames = 51;
constexpr long kMaxBlock = 1L << 20;

const char* const kHelp =
    "usage: thudmore-render [OPTION]... IN OUT\n"
    "Runs the sound file IN through Thudmore and writes OUT: stereo, at IN's\n"
    "sample rate. IN may be any file libsndfile reads (WAV, AIFF, FLAC, Ogg and\n"
    "more), mono or stereo; a mono file feeds both of Thudmore's inputs. OUT's\n"
    "format comes from its name: .wav, .aiff or .aif, .flac, .ogg (Ogg Vorbis).\n"
    "\n"
    "  -a, --amount=A  the amount, 0 to 1 (default 0.5, where the plug-in starts)\n"
    "  -b, --bits=B    OUT's samples: 16, 24, 32 (whole numbers) or float (32-bit\n"
    "                  float); default float for WAV and AIFF, 24 for FLAC (which\n"
    "                  holds 16 or 24); Ogg Vorbis takes none\n"
    "  -f, --format=F  write OUT as wav, aiff, flac or ogg, whatever its name\n"
    "      --no-tail   end OUT where IN ends; by default it runs on 51 frames, until\n"
    "                  the last echo has sounded\n"
    "      --downmix   accept more than two channels, averaged to mono\n"
    "      --block=N   frames per processing call, 1 to 1048576 (default 512)\n"
    "      --dll       run the Windows plug-in, Thudmore.dll, under Wine (default)\n"
    "      --so        run the Linux plug-in, Thudmore.so, in this process\n"
    "  -q, --quiet     no summary line at the end\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "\n"
    "Float samples pass in and out unchanged, above full scale too. Whole-number\n"
    "output is rounded and clipped at full scale. An existing OUT is replaced only\n"
    "when the render succeeds; a failed one leaves no file.\n"
    "\n"
    "The plug-ins come from this build tree and build/windows beside it. Other\n"
    "files: THUDMORE_SO, THUDMORE_DLL, THUDMORE_HOST_EXE (thudmore-host.exe), and\n"
    "THUDMORE_RENDER_WINE (the Wine session's folder; one already running there\n"
    "is used and left running).\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written or the plug-in\n"
    "failed, 2 the command line is wrong (OUT the same file as IN included).\n";

// What a termination signal must undo, kept where its handler can reach it
// without allocating: the temporary file, the Wine host, a Wine session this
// run started, and the line to print.
char g_tempPath[PATH_MAX + 16] = {};
char g_stopMessage[PATH_MAX + 64] = {};
volatile pid_t g_hostPid = 0;
char g_sessionScript[PATH_MAX + 32] = {};
char g_sessionDir[PATH_MAX] = {};
volatile sig_atomic_t g_sessionStarted = 0;

void copyText(char* to, size_t size, const std::string& text) {
    std::snprintf(to, size, "%s", text.c_str());
}

// Only async-signal-safe calls: a read blocked in libsndfile (a FIFO for
// input) goes on after EINTR, so the handler cannot leave the work to the loop.
void onSignal(int sig) {
    if (g_tempPath[0] != '\0') {
        unlink(g_tempPath);
    }
    if (g_hostPid > 0) {
        kill(g_hostPid, SIGTERM);
        waitpid(g_hostPid, nullptr, 0);
    }
    if (g_sessionStarted != 0) {
        char stop[] = "stop";
        char* argv[] = {g_sessionScript, stop, g_sessionDir, nullptr};
        const pid_t pid = _Fork();
        if (pid == 0) {
            execve(g_sessionScript, argv, environ);
            _exit(127);
        }
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
    }
    if (write(STDERR_FILENO, g_stopMessage, std::strlen(g_stopMessage)) < 0) {
        // Nothing more to do about it.
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void say(const std::string& message) {
    std::fprintf(stderr, "thudmore-render: %s\n", message.c_str());
}

int usageError(const std::string& message) {
    say(message);
    return kExitUsage;
}

int failure(const std::string& message) {
    say(message);
    return kExitFailed;
}

struct Container {
    const char* name;
    int major;
    const char* label;
};
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, "WAV"},
    {"aiff", SF_FORMAT_AIFF, "AIFF"},
    {"flac", SF_FORMAT_FLAC, "FLAC"},
    {"ogg", SF_FORMAT_OGG, "Ogg Vorbis"},
};

const Container* containerNamed(const std::string& name) {
    for (const Container& c : kContainers) {
        if (name == c.name) {
            return &c;
        }
    }
    return name == "aif" ? &kContainers[1] : nullptr;
}

enum class Backend { dll, so };

struct Options {
    const char* in = nullptr;
    const char* out = nullptr;
    float amount = 0.5f;
    long block = 512;
    const Container* container = nullptr;
    int bits = 0; // 0: the container's default; -1: float
    bool tail = true;
    bool downmix = false;
    bool quiet = false;
    Backend backend = Backend::dll;
};

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return lower(path.substr(dot + 1));
}

bool parseAmount(const char* text, float& value, std::string& error) {
    char* end = nullptr;
    errno = 0;
    value = std::strtof(text, &end);
    if (end == text || *end != '\0' || std::isnan(value)) {
        error = std::string("--amount ") + text + " is not a number: give one from 0 to 1";
        return false;
    }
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
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > kMaxBlock) {
        error = std::string("--block ") + text + ": give a whole number of frames from 1 to " +
                std::to_string(kMaxBlock);
        return false;
    }
    return true;
}

bool parseBits(const char* text, int& bits, std::string& error) {
    const std::string t = lower(text);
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

// Parses and checks the whole command line; returns -1 to go on, or an exit code.
int parseArgs(int argc, char** argv, Options& o) {
    enum { kNoTail = 256, kDownmix, kBlock, kDll, kSo };
    const option longOptions[] = {
        {"amount", required_argument, nullptr, 'a'}, {"bits", required_argument, nullptr, 'b'},
        {"format", required_argument, nullptr, 'f'}, {"no-tail", no_argument, nullptr, kNoTail},
        {"downmix", no_argument, nullptr, kDownmix}, {"block", required_argument, nullptr, kBlock},
        {"dll", no_argument, nullptr, kDll},         {"so", no_argument, nullptr, kSo},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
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
            o.backend = Backend::dll;
            break;
        case kSo:
            o.backend = Backend::so;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'h':
            std::fputs(kHelp, stdout);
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
    if (o.container->major == SF_FORMAT_FLAC && (o.bits == 32 || o.bits == -1)) {
        return usageError(std::string("--bits ") + (o.bits == -1 ? "float" : "32") +
                          ": FLAC holds 16 or 24 bits");
    }
    if (o.container->major == SF_FORMAT_OGG && o.bits != 0) {
        return usageError("--bits does not apply to Ogg Vorbis, which is lossy");
    }
    if (o.bits == 0 && o.container->major != SF_FORMAT_OGG) {
        o.bits = o.container->major == SF_FORMAT_FLAC ? 24 : -1;
    }
    return -1;
}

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

std::string formatLabel(const Options& o) {
    if (o.bits == 0) {
        return o.container->label;
    }
    return (o.bits == -1 ? std::string("32-bit float ") : std::to_string(o.bits) + "-bit ") +
           o.container->label;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string minutesSeconds(double s) {
    const long t = static_cast<long>(s);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", t / 60, t % 60);
    return text;
}

// A bar on stderr, only on a terminal and only once the render looks like
// taking more than a few seconds.
class Progress {
  public:
    Progress(sf_count_t total, int rate) : total_(total), rate_(rate) {
        enabled_ = isatty(STDERR_FILENO) == 1;
    }

    void update(sf_count_t done) {
        if (!enabled_) {
            return;
        }
        // Timed from the first output, so Wine's start-up does not count.
        if (!started_) {
            started_ = true;
            start_ = std::chrono::steady_clock::now();
        }
        const double elapsed = seconds(start_);
        if (elapsed - lastDraw_ < 0.1) {
            return;
        }
        const double fraction = total_ > 0 ? std::min(1.0, double(done) / double(total_)) : 0.0;
        if (!shown_) {
            const bool long_ =
                elapsed >= 3.0 || (elapsed >= 0.5 && fraction > 0.0 && elapsed / fraction >= 3.0);
            if (!long_) {
                return;
            }
            shown_ = true;
        }
        lastDraw_ = elapsed;
        const std::string audio = minutesSeconds(double(done) / rate_);
        if (total_ > 0) {
            constexpr int kWidth = 30;
            const int filled = static_cast<int>(fraction * kWidth);
            std::fprintf(stderr, "\r[%s%s] %3d%%  %s of %s ", std::string(filled, '#').c_str(),
                         std::string(kWidth - filled, '.').c_str(),
                         static_cast<int>(fraction * 100), audio.c_str(),
                         minutesSeconds(double(total_) / rate_).c_str());
        } else {
            std::fprintf(stderr, "\r%s rendered ", audio.c_str());
        }
        std::fflush(stderr);
    }

    void clear() {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

  private:
    sf_count_t total_;
    int rate_;
    bool enabled_ = false;
    bool shown_ = false;
    bool started_ = false;
    double lastDraw_ = 0.0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The input as the plug-in sees it: interleaved stereo frames, then the tail's
// silence.
class Source {
  public:
    Source(SNDFILE* file, int channels, bool tail)
        : file_(file), channels_(channels), tailLeft_(tail ? kTailFrames : 0) {}

    // Fills up to frames stereo frames; 0 at the end. False on a read error.
    bool read(float* stereo, sf_count_t frames, sf_count_t& got) {
        got = 0;
        if (!fileDone_) {
            raw_.resize(static_cast<size_t>(frames * channels_));
            got = sf_readf_float(file_, raw_.data(), frames);
            if (got <= 0) {
                if (sf_error(file_) != SF_ERR_NO_ERROR) {
                    return false;
                }
                fileDone_ = true;
                got = 0;
            } else {
                toStereo(stereo, got);
                return true;
            }
        }
        got = std::min(frames, tailLeft_);
        std::fill(stereo, stereo + 2 * got, 0.0f);
        tailLeft_ -= got;
        return true;
    }

  private:
    void toStereo(float* stereo, sf_count_t frames) const {
        const float* in = raw_.data();
        for (sf_count_t i = 0; i < frames; ++i, in += channels_) {
            if (channels_ == 2) {
                stereo[2 * i] = in[0];
                stereo[2 * i + 1] = in[1];
                continue;
            }
            float mono = in[0];
            if (channels_ > 2) {
                double sum = 0.0;
                for (int c = 0; c < channels_; ++c) {
                    sum += in[c];
                }
                mono = static_cast<float>(sum / channels_);
            }
            stereo[2 * i] = mono;
            stereo[2 * i + 1] = mono;
        }
    }

    SNDFILE* file_;
    int channels_;
    sf_count_t tailLeft_;
    bool fileDone_ = false;
    std::vector<float> raw_;
};

// Where the plug-in's output goes: the output file, with the peaks and the
// progress bar kept up to date.
class Sink {
  public:
    Sink(SNDFILE* file, Progress& progress) : file_(file), progress_(progress) {}

    bool write(const float* stereo, sf_count_t frames) {
        for (sf_count_t i = 0; i < frames; ++i) {
            peak_[0] = std::max(peak_[0], std::fabs(stereo[2 * i]));
            peak_[1] = std::max(peak_[1], std::fabs(stereo[2 * i + 1]));
        }
        if (sf_writef_float(file_, stereo, frames) != frames) {
            return false;
        }
        written_ += frames;
        progress_.update(written_);
        return true;
    }

    sf_count_t written() const { return written_; }
    float peak(int side) const { return peak_[side]; }

  private:
    SNDFILE* file_;
    Progress& progress_;
    sf_count_t written_ = 0;
    float peak_[2] = {0.0f, 0.0f};
};

// The Linux plug-in, loaded into this process.
bool renderInProcess(const std::string& so, const Options& o, Source& source, Sink& sink,
                     std::string& error) {
    PluginModule module;
    if (module.load(so.c_str(), true, error) != LoadResult::ok) {
        return false;
    }
    AEffect* effect = module.effect();
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->setParameter(effect, 0, o.amount);

    const size_t frames = static_cast<size_t>(o.block);
    std::vector<float> interleaved(2 * frames);
    StereoBlock processor(effect, frames);
    bool ok = true;
    for (;;) {
        sf_count_t got = 0;
        if (!source.read(interleaved.data(), o.block, got)) {
            error = std::string("cannot read ") + o.in;
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        processor.process(interleaved.data(), static_cast<size_t>(got));
        if (!sink.write(interleaved.data(), got)) {
            error = std::string("cannot write beside ") + o.out;
            ok = false;
            break;
        }
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return ok;
}

// Runs argv, waits for it and returns its exit status (or -1).
int runAndWait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Wine session in a folder: started here unless one is already running
// there, and then stopped again at the end.
class WineSession {
  public:
    explicit WineSession(std::string dir) : dir_(std::move(dir)) {}
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;
    ~WineSession() {
        if (started_) {
            g_sessionStarted = 0;
            runAndWait({script("session.sh"), "stop", dir_});
        }
    }

    bool ensure(std::string& error) {
        if (running()) {
            return true;
        }
        mkdir(dir_.c_str(), 0777);
        started_ = true;
        copyText(g_sessionScript, sizeof g_sessionScript, script("session.sh"));
        copyText(g_sessionDir, sizeof g_sessionDir, dir_);
        g_sessionStarted = 1;
        // The first start makes a Wine prefix, which takes a while: say so.
        const bool terminal = isatty(STDERR_FILENO) == 1;
        if (terminal) {
            std::fputs("starting Wine...", stderr);
            std::fflush(stderr);
        }
        const bool ok = runAndWait({script("session.sh"), "start", dir_}) == 0;
        if (terminal) {
            std::fputs("\r\033[K", stderr);
        }
        if (!ok) {
            error = "cannot start a Wine session in " + dir_;
        }
        return ok;
    }

    static std::string script(const char* name) {
        return std::string(THUDMORE_SOURCE_DIR) + "/tools/wine/" + name;
    }
    const std::string& dir() const { return dir_; }

  private:
    bool running() const {
        std::FILE* f = std::fopen((dir_ + "/xvfb.pid").c_str(), "r");
        if (f == nullptr) {
            return false;
        }
        long pid = 0;
        const bool read = std::fscanf(f, "%ld", &pid) == 1;
        std::fclose(f);
        return read && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
    }

    std::string dir_;
    bool started_ = false;
};

bool writeAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// The Windows DLL under Wine: thudmore-host.exe reads raw float stereo on its
// stdin and writes the output on its stdout. A thread feeds it while this one
// reads, so neither pipe can fill up and stall the other.
bool renderUnderWine(const std::string& dll, const std::string& exe, WineSession& wine,
                     const Options& o, Source& source, Sink& sink, std::string& error) {
    if (!wine.ensure(error)) {
        return false;
    }
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.9g", static_cast<double>(o.amount));
    const std::vector<std::string> args = {
        WineSession::script("run.sh"), wine.dir(), exe, "Z:" + dll, "--amount", amount, "--block",
        std::to_string(o.block)};
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    int toHost[2], fromHost[2];
    if (pipe2(toHost, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    if (pipe2(fromHost, O_CLOEXEC) != 0) {
        close(toHost[0]);
        close(toHost[1]);
        error = "cannot make a pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHost[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromHost[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toHost[0]);
    close(fromHost[1]);
    if (spawned != 0) {
        close(toHost[1]);
        close(fromHost[0]);
        error = "cannot run " + args[0];
        return false;
    }

    g_hostPid = pid;
    sf_count_t sent = 0;
    bool readFailed = false;
    std::thread feeder([&] {
        std::vector<float> stereo(2 * static_cast<size_t>(o.block));
        for (sf_count_t got = 0;;) {
            if (!source.read(stereo.data(), o.block, got)) {
                readFailed = true;
                break;
            }
            if (got == 0 || !writeAll(toHost[1], reinterpret_cast<const char*>(stereo.data()),
                                      static_cast<size_t>(got) * 2 * sizeof(float))) {
                break;
            }
            sent += got;
        }
        close(toHost[1]);
    });

    constexpr size_t kFrameBytes = 2 * sizeof(float);
    std::vector<float> buffer(2 * 4096);
    char* bytes = reinterpret_cast<char*>(buffer.data());
    size_t held = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fromHost[0], bytes + held, buffer.size() * sizeof(float) - held);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                error = "cannot read from thudmore-host.exe";
                ok = false;
            }
            break;
        }
        held += static_cast<size_t>(n);
        const size_t frames = held / kFrameBytes;
        if (!sink.write(buffer.data(), static_cast<sf_count_t>(frames))) {
            error = std::string("cannot write beside ") + o.out;
            ok = false;
            break;
        }
        std::memmove(bytes, bytes + frames * kFrameBytes, held - frames * kFrameBytes);
        held -= frames * kFrameBytes;
    }
    if (!ok) {
        kill(pid, SIGTERM);
    }
    close(fromHost[0]);
    feeder.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_hostPid = 0;
    if (!ok) {
        return false;
    }
    if (readFailed) {
        error = std::string("cannot read ") + o.in;
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the Windows plug-in failed under Wine (thudmore-host.exe, " +
                (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                   : std::string("killed")) +
                ")";
        return false;
    }
    if (held != 0 || sink.written() != sent) {
        error = "thudmore-host.exe gave " + std::to_string(sink.written()) + " frames for " +
                std::to_string(sent);
        return false;
    }
    return true;
}

std::string fromEnv(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string absolute(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// The output's temporary file, beside it so the rename stays on one file
// system; removed unless committed.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) {
            unlink(path_.c_str());
            g_tempPath[0] = '\0';
        }
    }

    int create(const std::string& out) {
        const size_t slash = out.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : out.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
        std::string pattern = dir + "." + base + ".XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            path_ = pattern;
            copyText(g_tempPath, sizeof g_tempPath, path_);
            // mkstemp makes it private; the output gets the usual permissions.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        return fd;
    }

    // No signal between the rename and forgetting the name: its handler
    // would remove the finished output.
    bool commit(const std::string& out) {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        const bool renamed = rename(path_.c_str(), out.c_str()) == 0;
        const int why = errno;
        if (renamed) {
            path_.clear();
            g_tempPath[0] = '\0';
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = why;
        return renamed;
    }

  private:
    std::string path_;
};

std::string dbfs(float peak) {
    if (peak <= 0.0f) {
        return "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

int render(const Options& o) {
    const auto start = std::chrono::steady_clock::now();

    struct stat st;
    if (stat(o.in, &st) != 0) {
        return failure(std::string("no such file: ") + o.in);
    }
    // Renaming the result over IN would lose the recording: the same file by
    // any name (a link, a symbolic link) has IN's device and inode.
    struct stat outSt;
    if (stat(o.out, &outSt) == 0 && outSt.st_dev == st.st_dev && outSt.st_ino == st.st_ino) {
        return usageError(std::string(o.out) + " is the input file " + o.in +
                          ": give another name for the output");
    }
    SF_INFO inInfo = {};
    SNDFILE* in = sf_open(o.in, SFM_READ, &inInfo);
    if (in == nullptr) {
        return failure(std::string("cannot read ") + o.in + ": " + sf_strerror(nullptr));
    }
    struct InCloser {
        SNDFILE* f;
        ~InCloser() { sf_close(f); }
    } inCloser{in};
    if (inInfo.channels > 2 && !o.downmix) {
        return failure(std::string(o.in) + " has " + std::to_string(inInfo.channels) +
                       " channels: Thudmore takes mono or stereo (--downmix averages them to "
                       "mono)");
    }

    SF_INFO outInfo = {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = outputFormat(o);
    if (!sf_format_check(&outInfo)) {
        return failure("cannot write " + formatLabel(o) + " at " +
                       std::to_string(inInfo.samplerate) + " Hz");
    }
    if (stat(o.out, &st) == 0 && S_ISDIR(st.st_mode)) {
        return failure(std::string(o.out) + " is a folder");
    }

    std::string so, dll, exe;
    if (o.backend == Backend::so) {
        so = fromEnv("THUDMORE_SO", THUDMORE_DEFAULT_SO);
        if (!isFile(so)) {
            return failure("no Linux plug-in at " + so +
                           ": build the native preset first, or set THUDMORE_SO");
        }
    } else {
        dll = absolute(fromEnv("THUDMORE_DLL", THUDMORE_DEFAULT_DLL));
        exe = absolute(fromEnv("THUDMORE_HOST_EXE", THUDMORE_DEFAULT_HOST_EXE));
        if (!isFile(dll) || !isFile(exe)) {
            return failure("no Windows plug-in at " + dll + " or no host at " + exe +
                           ": build the windows preset first (make demo does), or use --so");
        }
    }

    TempFile temp;
    const int fd = temp.create(o.out);
    if (fd < 0) {
        return failure(std::string("cannot write ") + o.out + ": " + std::strerror(errno));
    }
    SNDFILE* out = sf_open_fd(fd, SFM_WRITE, &outInfo, SF_TRUE);
    if (out == nullptr) {
        return failure(std::string("cannot write ") + o.out + ": " + sf_strerror(nullptr));
    }
    // Same input, same bytes: no PEAK chunk with its time stamp.
    sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Whole-number samples stop at full scale instead of wrapping round;
    // float ones are written as they are.
    sf_command(out, SFC_SET_CLIPPING, nullptr, o.bits == -1 ? SF_FALSE : SF_TRUE);

    const sf_count_t inFrames =
        inInfo.frames > 0 && inInfo.frames < SF_COUNT_MAX ? inInfo.frames : 0;
    Progress progress(inFrames > 0 ? inFrames + (o.tail ? kTailFrames : 0) : 0, inInfo.samplerate);
    Source source(in, inInfo.channels, o.tail);
    Sink sink(out, progress);
    std::string error;
    bool ok;
    if (o.backend == Backend::so) {
        ok = renderInProcess(so, o, source, sink, error);
    } else {
        WineSession wine(absolute(fromEnv("THUDMORE_RENDER_WINE", THUDMORE_DEFAULT_WINE_DIR)));
        ok = renderUnderWine(dll, exe, wine, o, source, sink, error);
    }
    progress.clear();
    const bool closed = sf_close(out) == 0;
    if (!ok) {
        return failure(error);
    }
    if (!closed) {
        return failure(std::string("cannot write ") + o.out);
    }
    if (!temp.commit(o.out)) {
        return failure(std::string("cannot write ") + o.out + ": " + std::strerror(errno));
    }

    if (!o.quiet) {
        const double elapsed = seconds(start);
        const double audio = double(sink.written()) / inInfo.samplerate;
        const double speed = elapsed > 0.0 ? audio / elapsed : 0.0;
        const int decimals = speed >= 10.0 ? 0 : speed >= 1.0 ? 1 : 2;
        std::printf("%s: %lld frames (%.2f s at %d Hz), %s; peak left %s dBFS, right %s dBFS; "
                    "%.*f x real time\n",
                    o.out, static_cast<long long>(sink.written()), audio, inInfo.samplerate,
                    formatLabel(o).c_str(), dbfs(sink.peak(0)).c_str(), dbfs(sink.peak(1)).c_str(),
                    decimals, speed);
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parseArgs(argc, argv, options);
    if (parsed >= 0) {
        return parsed;
    }
    copyText(g_stopMessage, sizeof g_stopMessage,
             std::string("thudmore-render: stopped: ") + options.out + " not written\n");
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    const int stops[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : stops) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : stops) {
        sigaction(sig, &action, nullptr);
    }
    // A plug-in host that dies shows as a short write, not as this signal.
    signal(SIGPIPE, SIG_IGN);
    const int code = render(options);
    return code;
}
