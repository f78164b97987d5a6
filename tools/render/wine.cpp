// thudmore-host.exe reads raw float stereo on its stdin and writes the output
// on its stdout. A thread feeds it while this one reads, so neither pipe can
// fill up and stall the other.
#include "backends.h"

#include "cleanup.h"
#include "pipes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

WineSession::WineSession(std::string scripts, std::string dir)
    : scripts_(std::move(scripts)), dir_(std::move(dir)) {}

WineSession::~WineSession() {
    // A session that ensure() found already running is left alone; only one this object tried to
    // start is stopped.
    if (started_) {
        stopSessionOnSignal("", "");
        runAndWait({script("session.sh"), "stop", dir_});
    }
}

bool WineSession::ensure(std::string& error) {
    if (running()) {
        return true;
    }
    // The result is not checked, as the directory may be there from an earlier session.
    mkdir(dir_.c_str(), 0777);
    // Set before the script runs, so that a start that fails halfway is still stopped by the
    // destructor.
    started_ = true;
    stopSessionOnSignal(script("session.sh"), dir_);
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

bool WineSession::running() const {
    std::FILE* f = std::fopen((dir_ + "/xvfb.pid").c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    long pid = 0;
    const bool read = std::fscanf(f, "%ld", &pid) == 1;
    std::fclose(f);
    // Signal 0 delivers nothing and only asks whether the process exists. The test for pid > 0
    // matters because kill() takes 0 and negative numbers as process groups.
    return read && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

bool renderUnderWine(const std::string& dll, const std::string& exe, WineSession& wine,
                     const Options& o, Source& source, Sink& sink, std::string& error) {
    if (!wine.ensure(error)) {
        return false;
    }
    char amount[32];
    // Nine significant digits bring a float back unchanged from its text.
    std::snprintf(amount, sizeof amount, "%.9g", static_cast<double>(o.amount));
    PipedChild host;
    if (!spawnPiped({wine.script("run.sh"), wine.dir(), exe, "Z:" + dll, "--amount", amount,
                     "--block", std::to_string(o.block)},
                    host, error)) {
        return false;
    }

    stopHostOnSignal(host.pid);
    sf_count_t sent = 0;
    bool readFailed = false;
    // Until the join, source, sent and readFailed belong to this thread; the code below looks at
    // them only afterwards, so they need no lock.
    std::thread feeder([&] {
        std::vector<float> stereo(2 * static_cast<size_t>(o.block));
        for (sf_count_t got = 0;;) {
            if (!source.read(stereo.data(), o.block, got)) {
                readFailed = true;
                break;
            }
            // A failed write is not recorded here: the host's exit status or the frame count below
            // shows it.
            if (got == 0 || !writeAll(host.toChild, reinterpret_cast<const char*>(stereo.data()),
                                      static_cast<size_t>(got) * 2 * sizeof(float))) {
                break;
            }
            sent += got;
        }
        // This is the host's end of input; without it the host would wait for more and the reading
        // loop would not see its end.
        close(host.toChild);
    });

    constexpr size_t kFrameBytes = 2 * sizeof(float);
    std::vector<float> buffer(2 * 4096);
    char* bytes = reinterpret_cast<char*>(buffer.data());
    size_t held = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n =
            ::read(host.fromChild, bytes + held, buffer.size() * sizeof(float) - held);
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
        // A read may stop inside a frame. Of 20 bytes, two frames of 8 go to the sink and the last
        // 4 move to the front, where the next read adds to them. Less than a frame is held after
        // each round, so the read has room and its 0 means the end.
        held += static_cast<size_t>(n);
        const size_t frames = held / kFrameBytes;
        if (!sink.write(buffer.data(), static_cast<sf_count_t>(frames))) {
            error = std::string("cannot write ") + o.out + ": " + sink.error();
            ok = false;
            break;
        }
        std::memmove(bytes, bytes + frames * kFrameBytes, held - frames * kFrameBytes);
        held -= frames * kFrameBytes;
    }
    // Nothing drains the host's output after a failure, so it could block on writing and the
    // feeder behind it. The signal and the closed pipe come before the join to break that chain.
    if (!ok) {
        kill(host.pid, SIGTERM);
    }
    close(host.fromChild);
    feeder.join();
    const int status = waitStatus(host.pid);
    stopHostOnSignal(0);
    // The first error stands: the SIGTERM above would otherwise be reported as the host's own
    // failure.
    if (!ok) {
        return false;
    }
    if (readFailed) {
        error = std::string("cannot read ") + o.in + ": " + source.error();
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the Windows plug-in failed under Wine (thudmore-host.exe, " +
                (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                   : std::string("killed")) +
                ")";
        return false;
    }
    // Even after exit 0 the host must return a frame for each one sent: 999 for 1000 is an error,
    // and so are bytes left over from a cut frame.
    if (held != 0 || sink.written() != sent) {
        error = "thudmore-host.exe gave " + std::to_string(sink.written()) + " frames for " +
                std::to_string(sent);
        return false;
    }
    return true;
}
