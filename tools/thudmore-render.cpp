// thudmore-render: runs a sound file through Thudmore and writes the result,
// with libsndfile on both ends. The Linux plug-in runs in this process; the
// Windows DLL runs under Wine in thudmore-host.exe, fed raw float stereo
// through a pipe. The output goes to a temporary file beside OUT, renamed
// over it only once it is complete. The parts, one concern each, are in
// render/: the command line, the sound files, the progress bar, the two back
// ends, the child processes, and the clean-up on a signal.
#include "render/backends.h"
#include "render/capacity.h"
#include "render/cleanup.h"
#include "render/messages.h"
#include "render/options.h"
#include "render/progress.h"
#include "render/sound_files.h"
#include "render/tail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string fromEnv(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

#ifdef THUDMORE_WINE_SCRIPTS
std::string absolute(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}
#endif

// Where install.sh puts this program: beside the Linux plug-in.
std::string pluginBesideMe() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = '\0';
    std::string path = self;
    return path.substr(0, path.rfind('/') + 1) + "Thudmore.so";
}

std::string dbfs(float peak) {
    if (peak <= 0.0f) {
        return "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

// The plug-in files to run, from the environment, beside this program or
// from the source tree this was built in (a release build knows none).
struct Plugins {
    std::string beside = pluginBesideMe();
    bool installed = isFile(beside);

    std::string so() const {
#ifdef THUDMORE_DEFAULT_SO
        const std::string tree = THUDMORE_DEFAULT_SO;
#else
        const std::string tree = beside;
#endif
        return fromEnv("THUDMORE_SO", installed ? beside : tree);
    }
};

int render(const Options& o, const Plugins& plugins) {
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

    // OUT's length, where the input's header gives IN's.
    const bool known = inInfo.frames >= 0 && inInfo.frames < SF_COUNT_MAX;
    const sf_count_t outFrames =
        known ? inInfo.frames + (o.tail ? kTailFrames : 0) : kUnknownFrames;
    const OutputPlan plan = planOutput(outputFormat(o), outFrames);
    if (plan.tooLong) {
        char gib[32];
        std::snprintf(gib, sizeof gib, "%.1f",
                      double(outFrames) * boundedFrameBytes(plan.format) / double(1LL << 30));
        return usageError(std::string(o.out) + ": " + std::to_string(outFrames) + " frames of " +
                          formatLabel(o) + " make " + gib + " GiB, and " +
                          tooLongReason(o.container->label));
    }
    SF_INFO outInfo = {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = plan.format;
    if (!sf_format_check(&outInfo)) {
        return failure("cannot write " + formatLabel(o) + " at " +
                       std::to_string(inInfo.samplerate) + " Hz");
    }
    if (stat(o.out, &st) == 0 && S_ISDIR(st.st_mode)) {
        return failure(std::string(o.out) + " is a folder");
    }
    // The result is renamed over OUT: over a device such as /dev/null, or a
    // pipe, that would leave a plain file in its place.
    if (stat(o.out, &st) == 0 && !S_ISREG(st.st_mode)) {
        return usageError(std::string(o.out) + " is a device or a pipe: give the name of a file");
    }

    std::string so, dll, exe;
    if (o.backend == Backend::so) {
        so = plugins.so();
        if (!isFile(so)) {
            return failure("no Linux plug-in at " + so +
                           ": build the native preset first, or set THUDMORE_SO");
        }
    } else {
#ifdef THUDMORE_WINE_SCRIPTS
        dll = absolute(fromEnv("THUDMORE_DLL", THUDMORE_DEFAULT_DLL));
        exe = absolute(fromEnv("THUDMORE_HOST_EXE", THUDMORE_DEFAULT_HOST_EXE));
        if (!isFile(dll) || !isFile(exe)) {
            return failure("no Windows plug-in at " + dll + " or no host at " + exe +
                           ": build the windows preset first (make demo does), or use --so");
        }
#else
        return failure("--dll runs the Windows plug-in from a source tree, and this copy is "
                       "the download's: use --so, its default");
#endif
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
    // RF64 only where the file passes 4 GiB: plain WAV otherwise.
    if ((plan.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(out, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    // Same input, same bytes: no PEAK chunk with its time stamp.
    sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Whole-number samples stop at full scale instead of wrapping round;
    // float ones are written as they are.
    sf_command(out, SFC_SET_CLIPPING, nullptr, o.bits == -1 ? SF_FALSE : SF_TRUE);

    Progress progress(known ? outFrames : 0, inInfo.samplerate);
    Source source(in, inInfo.channels, o.tail);
    Sink sink(out, progress, plan.maxFrames, tooLongReason(formatLabel(o)));
    std::string error;
    bool ok;
    if (o.backend == Backend::so) {
        ok = renderInProcess(so, o, source, sink, error);
    } else {
#ifdef THUDMORE_WINE_SCRIPTS
        WineSession wine(THUDMORE_WINE_SCRIPTS,
                         absolute(fromEnv("THUDMORE_RENDER_WINE", THUDMORE_DEFAULT_WINE_DIR)));
        ok = renderUnderWine(dll, exe, wine, o, source, sink, error);
#else
        ok = false;
#endif
    }
    progress.clear();
    errno = 0;
    const int closed = sf_close(out);
    const int closeErrno = errno;
    if (!ok) {
        return failure(error);
    }
    if (closed != 0) {
        return failure(std::string("cannot write ") + o.out + ": " +
                       (closed == SF_ERR_SYSTEM && closeErrno != 0 ? std::strerror(closeErrno)
                                                                   : sf_error_number(closed)));
    }
    // What a reader will find: the frames rendered, or no file.
    SF_INFO back = {};
    SNDFILE* check = sf_open(temp.path().c_str(), SFM_READ, &back);
    if (check != nullptr) {
        sf_close(check);
    }
    if (check == nullptr || back.frames != sink.written()) {
        return failure(std::string("cannot write ") + o.out + ": it would read back as " +
                       (check == nullptr ? std::string("no sound file")
                                         : std::to_string(back.frames) + " frames") +
                       " of the " + std::to_string(sink.written()) + " rendered");
    }
    if (!temp.commit()) {
        return failure(std::string("cannot write ") + o.out + ": " + std::strerror(errno));
    }
    const std::string shortInput = shortInputWarning(in, inInfo, o.in, source.fileFrames());
    if (!shortInput.empty()) {
        say(shortInput);
    }
    const std::string label =
        formatLabel(o) + ((back.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 ? " (RF64)" : "");

    if (!o.quiet) {
        const double elapsed = secondsSince(start);
        const double audio = double(sink.written()) / inInfo.samplerate;
        const double speed = elapsed > 0.0 ? audio / elapsed : 0.0;
        const int decimals = speed >= 10.0 ? 0 : speed >= 1.0 ? 1 : 2;
        std::printf("%s: %lld frames (%.2f s at %d Hz), %s; peak left %s dBFS, right %s dBFS; "
                    "%.*f x real time\n",
                    o.out, static_cast<long long>(sink.written()), audio, inInfo.samplerate,
                    label.c_str(), dbfs(sink.peak(0)).c_str(), dbfs(sink.peak(1)).c_str(), decimals,
                    speed);
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    const Plugins plugins;
    Options options;
#ifdef THUDMORE_WINE_SCRIPTS
    options.backend = plugins.installed ? Backend::so : Backend::dll;
#else
    options.backend = Backend::so;
#endif
    const int parsed = parseArgs(argc, argv, options);
    if (parsed >= 0) {
        return parsed;
    }
    installStopHandlers(options.out);
    return render(options, plugins);
}
