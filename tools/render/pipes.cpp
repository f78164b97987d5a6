/*
 * Starts programs with posix_spawn, either waiting for the end or handing back a pid and two pipe
 * ends. After spawnPiped the caller owns both descriptors and must wait for the pid.
 */
#include "pipes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// The pointers lead into args, which must stay alive and unchanged while argv is used. The null
// ends the list for posix_spawn.
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int runAndWait(const std::vector<std::string>& args) {
    std::vector<char*> argv = argvOf(args);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    const int status = waitStatus(pid);
    // A child ended by a signal has no exit code and gives -1, like one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool spawnPiped(const std::vector<std::string>& args, PipedChild& child, std::string& error) {
    std::vector<char*> argv = argvOf(args);
    int toChild[2], fromChild[2];
    // Without close-on-exec the child would inherit the writing end of its own stdin and never see
    // it end.
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        error = "cannot make a pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes are not close-on-exec, so they survive into the program.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must go here too: with fromChild[1] still open, reading would never reach
    // end of file.
    close(toChild[0]);
    close(fromChild[1]);
    if (spawned != 0) {
        close(toChild[1]);
        close(fromChild[0]);
        error = "cannot run " + args[0];
        return false;
    }
    child.pid = pid;
    child.toChild = toChild[1];
    child.fromChild = fromChild[0];
    return true;
}

// A pipe may take only part of the data, so each round moves on by what was written.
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
