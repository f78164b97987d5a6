// A module linked as the plug-ins are (the C++ runtime and libgcc inside, the
// C library calls bound to old versions): a C++ exception thrown and caught
// within it, through a frame that is not inlined, as the VST 2 plug-in's
// handling of a failed allocation does.
#include <new>
#include <stdexcept>

namespace {

[[gnu::noinline]] void thrower(int depth) {
    if (depth == 0) {
        throw std::bad_alloc();
    }
    thrower(depth - 1);
    asm volatile(""); // no tail call
}

} // namespace

extern "C" [[gnu::visibility("default")]] int unwind_caught(int depth) {
    try {
        thrower(depth);
    } catch (const std::bad_alloc&) {
        return depth;
    }
    return -1;
}
