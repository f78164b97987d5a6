// Child processes for the Wine back end: one run to its end, and one that
// reads its stdin from this process and writes its stdout back to it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Runs args (args[0] a path), waits and returns its exit code, or -1.
int runAndWait(const std::vector<std::string>& args);

struct PipedChild {
    pid_t pid = 0;
    int toChild = -1;   // its stdin
    int fromChild = -1; // its stdout
};

// Starts args with both pipes; the ends it keeps are close-on-exec.
bool spawnPiped(const std::vector<std::string>& args, PipedChild& child, std::string& error);

// Waits for pid through EINTR; returns its wait status.
int waitStatus(pid_t pid);

// write() until all is written; false on an error.
bool writeAll(int fd, const char* data, size_t bytes);
