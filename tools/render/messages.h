// What thudmore-render says when it stops, and with which exit code.
#pragma once

#include <cstdio>
#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

inline void say(const std::string& message) {
    std::fprintf(stderr, "thudmore-render: %s\n", message.c_str());
}

// A command line that cannot work: exit 2.
inline int usageError(const std::string& message) {
    say(message);
    return kExitUsage;
}

// A file or the plug-in failed: exit 1.
inline int failure(const std::string& message) {
    say(message);
    return kExitFailed;
}
