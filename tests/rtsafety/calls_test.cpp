// processReplacing allocates nothing and takes no lock. Every call of a long
// host session, on every instruction-set path, runs with the interposed entry
// points counting; the counter is first shown to see each kind of call.
#include "call_counter.h"
#include "paths.h"
#include "plugin.h"
#include "processor.h"
#include "session.h"
#include "vst2.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace {

using callcount::Kind;

// Keeps the compiler from dropping an allocation whose result goes unused.
void keep(void* p) {
    // The empty assembly takes the pointer as an input and clobbers memory, so the compiler can't
    // pair an allocation with its free and remove both.
    asm volatile("" : : "g"(p) : "memory");
}

// One row of the table below. The call is a plain function pointer, so a probe's lambda can
// capture nothing and must set up all it uses itself.
struct Probe {
    const char* name;
    Kind kind;
    void (*call)();
};

// A probe may make calls of other kinds as well: the malloc probe also frees. The test therefore
// reads only the tally of the row's own kind, and malloc and free get separate rows.
const Probe kProbes[] = {
    {"malloc", callcount::kAlloc,
     [] {
         void* p = std::malloc(24);
         keep(p);
         std::free(p);
     }},
    {"calloc", callcount::kAlloc,
     [] {
         void* p = std::calloc(3, 8);
         keep(p);
         std::free(p);
     }},
    {"realloc", callcount::kAlloc,
     [] {
         // Reallocating a null pointer acts as malloc, so this is a fresh allocation with no
         // earlier block to count.
         void* p = std::realloc(nullptr, 24);
         keep(p);
         std::free(p);
     }},
    {"strdup, allocating inside the C library", callcount::kAlloc,
     [] {
         char* p = strdup("thudmore");
         keep(p);
         std::free(p);
     }},
    {"new", callcount::kAlloc,
     [] {
         void* p = ::operator new(24);
         keep(p);
         ::operator delete(p);
     }},
    {"aligned new", callcount::kAlloc,
     [] {
         // The align_val_t argument selects the aligned overload, and the delete must be given the
         // same alignment.
         void* p = ::operator new (64, std::align_val_t{64});
         keep(p);
         ::operator delete (p, std::align_val_t{64});
     }},
    {"free", callcount::kFree,
     [] {
         void* p = std::malloc(24);
         keep(p);
         std::free(p);
     }},
    {"delete", callcount::kFree,
     [] {
         void* p = ::operator new(24);
         keep(p);
         ::operator delete(p);
     }},
    {"std::mutex", callcount::kMutex,
     [] {
         std::mutex m;
         m.lock();
         m.unlock();
     }},
    {"std::mutex::try_lock", callcount::kMutex,
     [] {
         std::mutex m;
         // try_lock may fail even on a free mutex, and unlocking one that isn't held is undefined,
         // hence the check.
         if (m.try_lock()) {
             m.unlock();
         }
     }},
    {"std::shared_mutex, shared", callcount::kRwlock,
     [] {
         std::shared_mutex m;
         m.lock_shared();
         m.unlock_shared();
     }},
    {"std::shared_mutex, exclusive", callcount::kRwlock,
     [] {
         std::shared_mutex m;
         m.lock();
         m.unlock();
     }},
    {"sem_wait", callcount::kSemaphore,
     [] {
         sem_t s;
         // The initial value of 1 lets sem_wait take the unit at once; with 0 the test would block
         // forever.
         sem_init(&s, 0, 1);
         sem_wait(&s);
         sem_destroy(&s);
     }},
    {"sem_trywait", callcount::kSemaphore,
     [] {
         sem_t s;
         sem_init(&s, 0, 1);
         sem_trywait(&s);
         sem_destroy(&s);
     }},
    // What a function-local static compiles to; a real one would only count once per process.
    {"static initialisation guard", callcount::kStaticInit,
     [] {
         // A zero guard means not yet initialised, so each run gets a nonzero answer from the
         // acquire and goes on to the release.
         __cxxabiv1::__guard guard = 0;
         if (__cxxabiv1::__cxa_guard_acquire(&guard) != 0) {
             __cxxabiv1::__cxa_guard_release(&guard);
         }
     }},
    {"syscall()", callcount::kSyscall, [] { syscall(SYS_getpid); }},
};

// Without this test a zero tally in the session tests could just mean that the counter is blind to
// a kind of call.
TEST(CallCounter, SeesEveryKindOfCall) {
    for (const Probe& probe : kProbes) {
        if (!callcount::counted(probe.kind)) {
            continue;
        }
        const callcount::Tally tally = callcount::during(probe.call);
        // At least one, not exactly one: a single library call may pass through more than one
        // counted entry point.
        EXPECT_GE(tally[probe.kind], 1u) << probe.name << ": " << tally.describe();
    }
}

// Sums the calls made inside each processReplacing and remembers the first
// block that made any.
struct Watch {
    AEffect* effect;
    callcount::Tally total;
    std::string first;

    // Only processReplacing runs inside the measurement. The strings for the message are built
    // after it, so their own allocations stay out of the tally.
    void operator()(float** inputs, float** outputs, int32_t frames) {
        const callcount::Tally t =
            callcount::during([&] { effect->processReplacing(effect, inputs, outputs, frames); });
        // Once set, the text is no longer empty, so later offending blocks add to the total but
        // don't replace it.
        if (!t.none() && first.empty()) {
            first = "first in a block of " + std::to_string(frames) + " frames, amount " +
                    std::to_string(params[0].load()) + ": " + t.describe();
        }
        for (int k = 0; k < callcount::kKinds; ++k) {
            total.calls[k] += t.calls[k];
        }
    }
};

class AudioPath : public ::testing::TestWithParam<ProcessorPath> {
  protected:
    // The path is chosen before the effect is created. A skip returns from here with effect_ still
    // null, and GoogleTest runs TearDown all the same.
    void SetUp() override {
        if (!setProcessorPath(GetParam())) {
            GTEST_SKIP() << "this processor lacks the path";
        }
        effect_ = VSTPluginMain(nullptr);
        ASSERT_NE(effect_, nullptr);
        effect_->dispatcher(effect_, effOpen, 0, 0, nullptr, 0.0f);
    }
    void TearDown() override {
        if (effect_ != nullptr) {
            effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
        }
    }

    AEffect* effect_ = nullptr;
};

TEST_P(AudioPath, NoAllocationOrLockInALongSession) {
    rtsafety::Session session;
    Watch watch{effect_, {}, {}};
    // Passing true lets the session itself flip the power between blocks, on this thread. The
    // lambda forwards to watch by reference, so the sums are still there after the run.
    session.run(effect_, true, [&](float** in, float** out, int32_t n) { watch(in, out, n); });
    EXPECT_TRUE(watch.total.none()) << watch.total.describe() << "; " << watch.first;
}

// The power read per sample changes inside blocks here: the bypass stretches
// and the resumptions in the middle of a block are exercised too.
TEST_P(AudioPath, NoAllocationOrLockWhileAnotherThreadFlipsThePower) {
    rtsafety::Session session;
    Watch watch{effect_, {}, {}};
    std::atomic<bool> stop{false};
    std::atomic<long> flips{0};
    std::thread editor([&] {
        // Flips without pause, so that changes can land at any point within a block.
        while (!stop.load()) {
            effectEnabled.store(!effectEnabled.load());
            flips.fetch_add(1);
        }
    });
    // Waits for the first flip; otherwise the session could begin before the thread has been
    // scheduled.
    while (flips.load() == 0) {
        std::this_thread::yield();
    }
    // Passing false keeps the session from flipping the power between blocks, leaving that to the
    // thread.
    session.run(effect_, false, [&](float** in, float** out, int32_t n) { watch(in, out, n); });
    // The thread leaves its loop only on this flag, so it must be set before the join.
    stop.store(true);
    editor.join();
    EXPECT_TRUE(watch.total.none()) << watch.total.describe() << "; " << watch.first;
}

// Both tests run once per path; a path the processor lacks shows as skipped, not as passed.
INSTANTIATE_TEST_SUITE_P(Paths, AudioPath,
                         ::testing::Values(ProcessorPath::sse2, ProcessorPath::avx2), pathTestName);

} // namespace
