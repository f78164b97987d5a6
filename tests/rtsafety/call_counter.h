// Counts, per thread, the calls that can block or allocate: the test binary
// replaces the C and C++ allocation functions (or, under a sanitizer, hooks its
// allocator) and the POSIX lock entry points, and forwards each call.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace callcount {

enum Kind { kAlloc, kFree, kMutex, kRwlock, kSemaphore, kStaticInit, kSyscall, kKinds };

struct Tally {
    std::array<uint64_t, kKinds> calls{};

    uint64_t operator[](Kind k) const { return calls[k]; }
    bool none() const;
    std::string describe() const;
};

// Whether this build can see the calls of this kind; a sanitizer's runtime
// may own the entry point itself.
bool counted(Kind kind);

void begin();
Tally end();

// The calls of the listed kinds that this thread makes inside f.
template <class F> Tally during(F&& f) {
    begin();
    f();
    return end();
}

} // namespace callcount
