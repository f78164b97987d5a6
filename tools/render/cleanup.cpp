#include "cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Kept where the handler can reach them without allocating.
char g_tempPath[PATH_MAX + 16] = {};
char g_stopTarget[PATH_MAX + 64] = {};
volatile pid_t g_hostPid = 0;
char g_sessionScript[PATH_MAX + 32] = {};
char g_sessionDir[PATH_MAX] = {};
volatile sig_atomic_t g_sessionStarted = 0;
// What each signal did before: a fault raised by the processor itself goes
// back to it (a sanitizer's report, or the core dump).
struct sigaction g_previous[NSIG] = {};
const char* g_names[NSIG] = {};

// The name a path stands for once its symbolic links are followed: the path
// itself where it is no link or names nothing yet; "" with ELOOP for a chain
// that does not end.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) {
            return path;
        }
        target[n] = '\0';
        const size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                              : path.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return "";
}

// The name of each signal the handler takes, without "SIG", as glibc's
// sigabbrev_np gives it (glibc 2.32 and later; the tool runs on 2.31); none for
// a real-time one, which is named by its number.
const char* abbreviation(int sig) {
    static const char* const names[] = {nullptr, "HUP",  "INT",    "QUIT", "ILL",  "TRAP",   "ABRT",
                                        "BUS",   "FPE",  "KILL",   "USR1", "SEGV", "USR2",   "PIPE",
                                        "ALRM",  "TERM", "STKFLT", "CHLD", "CONT", "STOP",   "TSTP",
                                        "TTIN",  "TTOU", "URG",    "XCPU", "XFSZ", "VTALRM", "PROF",
                                        "WINCH", "POLL", "PWR",    "SYS"};
    static_assert(SIGHUP == 1 && SIGSTKFLT == 16 && SIGPOLL == 29 && SIGSYS == 31,
                  "the names are in Linux's order");
    return sig > 0 && sig < static_cast<int>(sizeof names / sizeof names[0]) ? names[sig] : nullptr;
}

void copyText(char* to, size_t size, const std::string& text) {
    std::snprintf(to, size, "%s", text.c_str());
}

void say(const char* text) {
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
        // Nothing more to do about it.
    }
}

// A fault of the instruction that raised it: returning runs it again.
bool isFault(int sig, const siginfo_t* info) {
    const bool faultSignal = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
    return faultSignal && info != nullptr && info->si_code > 0;
}

// Only async-signal-safe calls.
void onSignal(int sig, siginfo_t* info, void*) {
    if (g_tempPath[0] != '\0') {
        unlink(g_tempPath);
        g_tempPath[0] = '\0';
    }
    if (g_hostPid > 0) {
        kill(g_hostPid, SIGTERM);
        waitpid(g_hostPid, nullptr, 0);
        g_hostPid = 0;
    }
    if (g_sessionStarted != 0) {
        g_sessionStarted = 0;
        char stop[] = "stop";
        char* argv[] = {g_sessionScript, stop, g_sessionDir, nullptr};
        // The bare system call: fork() runs the atfork handlers, which are
        // not safe in a signal handler (glibc's _Fork, which skips them, is
        // 2.34's).
        const pid_t pid = static_cast<pid_t>(syscall(SYS_fork));
        if (pid == 0) {
            execve(g_sessionScript, argv, environ);
            _exit(127);
        }
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
    }
    say("thudmore-render: stopped by ");
    if (g_names[sig] != nullptr) {
        say("SIG");
        say(g_names[sig]);
    } else {
        char number[16] = "signal ";
        char* end = number + std::strlen(number);
        for (int n = sig, div = 100; div > 0; div /= 10) {
            if (n >= div || div == 1) {
                *end++ = static_cast<char>('0' + n / div % 10);
            }
        }
        *end = '\0';
        say(number);
    }
    say(g_stopTarget);
    if (isFault(sig, info)) {
        sigaction(sig, &g_previous[sig], nullptr);
        return;
    }
    // Ended by the signal itself, as the caller expects (a core dump for
    // SIGQUIT), once the handler returns and unblocks it.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void installStopHandlers(const std::string& out) {
    copyText(g_stopTarget, sizeof g_stopTarget, ": " + out + " not written\n");
    // Every signal whose default ends the process; SIGKILL and SIGSTOP
    // cannot be caught.
    std::vector<int> stops = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        stops.push_back(sig);
    }
    struct sigaction action = {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO;
    // Nothing interrupts the clean-up.
    sigfillset(&action.sa_mask);
    for (int sig : stops) {
        sigaction(sig, nullptr, &g_previous[sig]);
        // One ignored by whoever started this (nohup, a shell's background
        // job) stays ignored.
        if (g_previous[sig].sa_handler == SIG_IGN) {
            continue;
        }
        g_names[sig] = abbreviation(sig);
        sigaction(sig, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void stopHostOnSignal(pid_t pid) {
    g_hostPid = pid;
}

void stopSessionOnSignal(const std::string& script, const std::string& dir) {
    g_sessionStarted = 0;
    copyText(g_sessionScript, sizeof g_sessionScript, script);
    copyText(g_sessionDir, sizeof g_sessionDir, dir);
    g_sessionStarted = script.empty() ? 0 : 1;
}

TempFile::~TempFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
        g_tempPath[0] = '\0';
    }
}

int TempFile::create(const std::string& out) {
    target_ = followLinks(out);
    if (target_.empty()) {
        return -1;
    }
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern = dir + "." + base + ".XXXXXX";
    // No signal between making the file and keeping its name for the handler.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const int fd = mkstemp(pattern.data());
    const int why = errno;
    if (fd >= 0) {
        copyText(g_tempPath, sizeof g_tempPath, pattern);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = why;
    if (fd >= 0) {
        path_ = pattern;
        // mkstemp makes it private; the output gets the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

// No signal between the rename and forgetting the name: its handler would
// remove the finished output.
bool TempFile::commit() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const bool renamed = rename(path_.c_str(), target_.c_str()) == 0;
    const int why = errno;
    if (renamed) {
        path_.clear();
        g_tempPath[0] = '\0';
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = why;
    return renamed;
}
