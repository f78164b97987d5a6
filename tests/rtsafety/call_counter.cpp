/*
 * Takes the place of allocation, locking and syscall() entry points, notes the kind of call and
 * hands it to the real function. note() adds to a thread-local tally only between begin() and
 * end(), so a thread sees just its own calls from that window. Lock and syscall() targets are
 * looked up once and cached, while allocations go to the C library's internal names or, under a
 * sanitizer, are seen through its hooks. begin() clears the tally, so windows cannot be nested.
 */
#include "call_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

// A sanitizer brings its own allocator (hooked below instead of replaced) and
// may define some entry points outright.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CALLCOUNT_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define CALLCOUNT_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature, GCC through the macros tested above. Defining the same
// value twice is allowed.
#define CALLCOUNT_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define CALLCOUNT_TSAN 1
#endif
#endif

#ifdef CALLCOUNT_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace callcount {
namespace {

// Plain thread-locals of the executable: reading them allocates nothing.
thread_local bool active = false;
thread_local std::array<uint64_t, kKinds> counts{};

// Runs inside malloc and the lock functions, so it must not allocate or lock itself.
void note(Kind kind) {
    if (active) {
        ++counts[kind];
    }
}

// The next definition of a forwarded function: a sanitizer's interceptor when
// it has one, so the sanitizer still sees the call, else the C library's.
template <class Fn> Fn next(std::atomic<Fn>& slot, Fn interceptor, const char* name) {
    // Relaxed order is enough: threads that race here look up and store the same pointer, and
    // nothing else is published with it.
    Fn fn = slot.load(std::memory_order_relaxed);
    if (fn == nullptr) {
        fn = interceptor != nullptr ? interceptor : reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        slot.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

} // namespace

bool Tally::none() const {
    for (uint64_t n : calls) {
        if (n != 0) {
            return false;
        }
    }
    return true;
}

std::string Tally::describe() const {
    // Indexed by Kind, so the order must follow the enum. A kind added without a name would leave
    // a null pointer for std::string below.
    static const char* const names[kKinds] = {"allocations",     "frees",
                                              "mutex locks",     "rwlock locks",
                                              "semaphore waits", "static initialisations",
                                              "syscall() calls"};
    std::string s;
    for (int k = 0; k < kKinds; ++k) {
        s += (k ? ", " : "") + std::string(names[k]) + " " + std::to_string(calls[k]);
    }
    return s;
}

// Where this is false, a zero in the tally means "not seen" and not "not called".
bool counted(Kind kind) {
#ifdef CALLCOUNT_TSAN
    // ThreadSanitizer defines __cxa_guard_acquire itself, not as a weak alias.
    return kind != kStaticInit;
#else
    (void)kind;
    return true;
#endif
}

void begin() {
    // Cleared before counting starts, and end() stops counting before it copies, so neither step
    // is part of the result.
    counts = {};
    active = true;
}

Tally end() {
    active = false;
    Tally t;
    t.calls = counts;
    return t;
}

} // namespace callcount

using callcount::note;

// The interceptor is declared weak, so its address is null when no sanitizer supplies one, and
// next() then falls back to dlsym. The slot starts from a constant and needs no initialisation
// guard, which would otherwise call the __cxa_guard_acquire defined below. The qualifier has to
// agree with the C library's own declaration: sem_wait, a cancellation point, is declared without
// noexcept, so its argument is left empty.
#define CALLCOUNT_FORWARD(kind, ret, name, qualifier, params, ...)                                 \
    extern "C" ret __interceptor_##name params __attribute__((weak));                              \
    extern "C" ret name params qualifier {                                                         \
        note(callcount::kind);                                                                     \
        using Fn = ret(*) params;                                                                  \
        static std::atomic<Fn> slot{nullptr};                                                      \
        return callcount::next<Fn>(slot, __interceptor_##name, #name)(__VA_ARGS__);                \
    }

// The attempt is counted before the outcome is known, so a trylock that finds the mutex taken
// counts like one that gets it.
CALLCOUNT_FORWARD(kMutex, int, pthread_mutex_lock, noexcept, (pthread_mutex_t * m), m)
CALLCOUNT_FORWARD(kMutex, int, pthread_mutex_trylock, noexcept, (pthread_mutex_t * m), m)
CALLCOUNT_FORWARD(kMutex, int, pthread_mutex_timedlock, noexcept,
                  (pthread_mutex_t * m, const timespec* t), m, t)
CALLCOUNT_FORWARD(kMutex, int, pthread_mutex_clocklock, noexcept,
                  (pthread_mutex_t * m, clockid_t c, const timespec* t), m, c, t)
CALLCOUNT_FORWARD(kRwlock, int, pthread_rwlock_rdlock, noexcept, (pthread_rwlock_t * l), l)
CALLCOUNT_FORWARD(kRwlock, int, pthread_rwlock_wrlock, noexcept, (pthread_rwlock_t * l), l)
CALLCOUNT_FORWARD(kRwlock, int, pthread_rwlock_tryrdlock, noexcept, (pthread_rwlock_t * l), l)
CALLCOUNT_FORWARD(kRwlock, int, pthread_rwlock_trywrlock, noexcept, (pthread_rwlock_t * l), l)
CALLCOUNT_FORWARD(kRwlock, int, pthread_rwlock_timedrdlock, noexcept,
                  (pthread_rwlock_t * l, const timespec* t), l, t)
CALLCOUNT_FORWARD(kRwlock, int, pthread_rwlock_timedwrlock, noexcept,
                  (pthread_rwlock_t * l, const timespec* t), l, t)
CALLCOUNT_FORWARD(kSemaphore, int, sem_wait, , (sem_t * s), s)
CALLCOUNT_FORWARD(kSemaphore, int, sem_trywait, noexcept, (sem_t * s), s)
CALLCOUNT_FORWARD(kSemaphore, int, sem_timedwait, , (sem_t * s, const timespec* t), s, t)
CALLCOUNT_FORWARD(kSemaphore, int, sem_clockwait, , (sem_t * s, clockid_t c, const timespec* t), s,
                  c, t)

#ifndef CALLCOUNT_TSAN
// A function-local static's first pass: may wait for another thread's initialisation.
CALLCOUNT_FORWARD(kStaticInit, int, __cxa_guard_acquire, noexcept, (int64_t * g), g)
#endif

// The generic entry, by which futex waits are made outside the C library.
extern "C" long syscall(long number, ...) noexcept {
    note(callcount::kSyscall);
    va_list ap;
    va_start(ap, number);
    // How many arguments the caller passed is not known here, so six, the most a Linux system call
    // takes, are read and passed on.
    long a[6];
    for (long& x : a) {
        x = va_arg(ap, long);
    }
    va_end(ap);
    using Fn = long (*)(long, ...);
    static std::atomic<Fn> slot{nullptr};
    // No interceptor is offered, so the lookup goes straight to dlsym.
    return callcount::next<Fn>(slot, nullptr, "syscall")(number, a[0], a[1], a[2], a[3], a[4],
                                                         a[5]);
}

#ifdef CALLCOUNT_SANITIZER

namespace {
// The hooks run on the thread that allocates or frees, so the thread-local tally is the right one.
void onMalloc(const volatile void*, size_t) {
    note(callcount::kAlloc);
}
void onFree(const volatile void*) {
    note(callcount::kFree);
}
// Installed by a static initialiser, before main; the variable exists only to make that call
// happen.
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace

#else

// The C library's own allocator under its internal names, so the replacements
// below only count and pass the call on.
extern "C" {
// dlsym may allocate, so finding malloc that way could lead back into malloc; these names are
// bound at link time instead.
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t n);
}

extern "C" void* malloc(size_t n) noexcept {
    note(callcount::kAlloc);
    return __libc_malloc(n);
}

extern "C" void* calloc(size_t count, size_t n) noexcept {
    note(callcount::kAlloc);
    return __libc_calloc(count, n);
}

// Counts as one allocation and no free, even when the block moves or n is 0.
extern "C" void* realloc(void* p, size_t n) noexcept {
    note(callcount::kAlloc);
    return __libc_realloc(p, n);
}

// A null pointer is counted too, though nothing is released.
extern "C" void free(void* p) noexcept {
    note(callcount::kFree);
    __libc_free(p);
}

extern "C" void* memalign(size_t alignment, size_t n) noexcept {
    note(callcount::kAlloc);
    return __libc_memalign(alignment, n);
}

extern "C" void* aligned_alloc(size_t alignment, size_t n) noexcept {
    note(callcount::kAlloc);
    return __libc_memalign(alignment, n);
}

extern "C" int posix_memalign(void** p, size_t alignment, size_t n) noexcept {
    note(callcount::kAlloc);
    // The alignment must be a multiple of the pointer size and a power of two. With 8-byte
    // pointers, 4 fails the first test; 24 passes it but 24 & 23 is 16, so it fails the second.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* block = __libc_memalign(alignment, n);
    if (block == nullptr) {
        // The error is the return value, and the caller's pointer is left as it was.
        return ENOMEM;
    }
    *p = block;
    return 0;
}

namespace {

// Calls the C library directly and not the malloc above, which would count the block twice.
void* newBlock(size_t n, size_t alignment) {
    note(callcount::kAlloc);
    // operator new must not return null for a size of 0, which malloc may do, so one byte is asked
    // for.
    n = n == 0 ? 1 : n;
    // malloc already aligns for max_align_t; only stricter requests need memalign.
    return alignment <= alignof(std::max_align_t) ? __libc_malloc(n)
                                                  : __libc_memalign(alignment, n);
}

void* newOrThrow(size_t n, size_t alignment) {
    void* p = newBlock(n, alignment);
    if (p == nullptr) {
        // Callers of the throwing forms do not test for null, so failure has to leave as an
        // exception.
        throw std::bad_alloc();
    }
    return p;
}

// The C library's free takes blocks from malloc and memalign alike, so the delete forms below can
// ignore size and alignment.
void deleteBlock(void* p) {
    note(callcount::kFree);
    __libc_free(p);
}

constexpr size_t kPlain = alignof(std::max_align_t);

} // namespace

// The new and delete forms are replaced as a set, so that a block taken from __libc_malloc or
// __libc_memalign ends in __libc_free.
void* operator new(size_t n) {
    return newOrThrow(n, kPlain);
}
void* operator new[](size_t n) {
    return newOrThrow(n, kPlain);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return newBlock(n, kPlain);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return newBlock(n, kPlain);
}
void* operator new(size_t n, std::align_val_t a) {
    return newOrThrow(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a) {
    return newOrThrow(n, static_cast<size_t>(a));
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return newBlock(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return newBlock(n, static_cast<size_t>(a));
}

void operator delete(void* p) noexcept {
    deleteBlock(p);
}
void operator delete[](void* p) noexcept {
    deleteBlock(p);
}
// The compiler chooses between the sized and unsized forms, so both must lead to the same count
// and the same free.
void operator delete(void* p, size_t) noexcept {
    deleteBlock(p);
}
void operator delete[](void* p, size_t) noexcept {
    deleteBlock(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    deleteBlock(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    deleteBlock(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    deleteBlock(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    deleteBlock(p);
}
// The nothrow forms are what a new expression calls when the constructor throws after a nothrow
// allocation.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    deleteBlock(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    deleteBlock(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    deleteBlock(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    deleteBlock(p);
}

#endif
