#include "plugin.h"

#include "controls.h"
#include "editor.h"
#include "processor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

// Constant-initialized: loading the module runs no code of ours.
std::atomic<float> params[1] = {thudmore::defaultFloat(thudmore::kAmount)};
std::atomic<bool> effectEnabled{true};
std::atomic<float> delayBuffer[kRingLength];
std::atomic<int32_t> writePos{0};
std::atomic<bool> dragging{false};
int32_t lastMouseY = 0;
#ifdef _WIN32
std::atomic<HWND__*> g_hwnd{nullptr};
#endif

#ifdef _WIN32
// libstdc++'s own hook for releasing its static allocations; it has no header.
namespace __gnu_cxx {
void __freeres();
}
#endif

namespace {

constexpr int32_t kUniqueId = 0x51585606;

// Records handed out and not yet closed, and closed ones kept for the next
// VSTPluginMain instead of freed: a host that closes twice reads dispatcher
// from the record itself, so a closed record must stay readable and intact.
// What is held is bounded by the most records open at once; unloading the
// module frees every record, closed or not. Records the host opened without
// their being live (its own copy of one, or one closed before) count as open
// until their close: in `live` when they are ours, in `adopted`, never freed,
// when they are the host's memory.
struct Records {
    std::unordered_set<AEffect*> live;
    std::vector<AEffect*> spare;
    std::unordered_set<AEffect*> adopted;
    ~Records() {
        for (AEffect* effect : live) {
            std::free(effect);
        }
        for (AEffect* effect : spare) {
            std::free(effect);
        }
    }
};

// Guards the records without allocating: on mingw the threads library behind
// std::mutex allocates each mutex (and per-thread state for a function-local
// static's guard) on first use and never frees it, a leak at every unload.
class SpinLock {
  public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

SpinLock recordsLock;
Records records;

#ifdef _WIN32
// The DLL carries its own copy of the C++ runtime, whose emergency exception
// pool (73 KB of heap) nothing frees: without this every unload would leave it.
struct RuntimeAtUnload {
    ~RuntimeAtUnload() { __gnu_cxx::__freeres(); }
} runtimeAtUnload;
#endif

// The record as every instance gets it: the entries and counts, zero elsewhere.
void fillRecord(AEffect& effect) {
    std::memset(static_cast<void*>(&effect), 0, sizeof(AEffect));
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numParams = 1;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing;
    effect.uniqueID = kUniqueId;
    effect.version = 1;
    effect.processReplacing = processReplacing;
}

// A closed record comes back as it was handed out, while a host thread may
// still be calling through its old pointer: only words a host wrote into it
// (its reserved fields, say) are put back, so an untouched record gets no
// store at all and the entries are never anything but our own.
void refillRecord(AEffect* effect) {
    AEffect fresh;
    fillRecord(fresh);
    auto* bytes = reinterpret_cast<unsigned char*>(effect);
    const auto* want = reinterpret_cast<const unsigned char*>(&fresh);
    for (size_t at = 0; at < sizeof(AEffect); at += sizeof(uint64_t)) {
        uint64_t have;
        uint64_t word;
        std::memcpy(&have, bytes + at, sizeof have);
        std::memcpy(&word, want + at, sizeof word);
        if (have != word) {
            std::memcpy(bytes + at, &word, sizeof word);
        }
    }
}

// A record handed out; null when no memory is left for it.
AEffect* issue() {
    std::lock_guard<SpinLock> lock(recordsLock);
    Records& r = records;
    try {
        // Room for it among the spares, so that closing it cannot fail.
        r.spare.reserve(r.live.size() + r.spare.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const bool reused = !r.spare.empty();
    AEffect* effect = nullptr;
    if (reused) {
        effect = r.spare.back();
        r.spare.pop_back();
    } else {
        effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
        if (effect == nullptr) {
            return nullptr;
        }
        fillRecord(*effect);
    }
    try {
        r.live.insert(effect);
    } catch (const std::bad_alloc&) {
        if (reused) {
            r.spare.push_back(effect);
        } else {
            std::free(effect);
        }
        return nullptr;
    }
    // Memory the host freed after opening through it may be this record now:
    // it is ours, and counts as open once.
    r.adopted.erase(effect);
    if (reused) {
        refillRecord(effect);
    }
    return effect;
}

// Closing a record that does not count as open (closed already, or never
// ours and never opened) changes nothing; true when it counted.
bool retire(AEffect* effect) {
    std::lock_guard<SpinLock> lock(recordsLock);
    Records& r = records;
    if (r.live.erase(effect) != 0) {
        r.spare.push_back(effect);
        return true;
    }
    return r.adopted.erase(effect) != 0;
}

// An open through a record that is not live makes it count as open until its
// close, so that the close takes what the open made: a host that passes its
// own copy of the record keeps a window it can close. A closed record of ours
// is live again, and not handed out meanwhile. False when there is no memory
// to keep it, and then the open opens nothing.
bool admit(AEffect* effect) {
    std::lock_guard<SpinLock> lock(recordsLock);
    Records& r = records;
    if (r.live.count(effect) != 0 || r.adopted.count(effect) != 0) {
        return true;
    }
    const auto spare = std::find(r.spare.begin(), r.spare.end(), effect);
    try {
        if (spare == r.spare.end()) {
            r.adopted.insert(effect);
            return true;
        }
        r.live.insert(effect);
    } catch (const std::bad_alloc&) {
        return false;
    }
    *spare = r.spare.back();
    r.spare.pop_back();
    return true;
}

intptr_t copyText(void* ptr, const char* text) {
    if (ptr != nullptr) {
        std::memcpy(ptr, text, std::strlen(text) + 1);
    }
    return 1;
}

} // namespace

// Called by the host, normally on its main thread. Looks at the opcode and ptr,
// and for effOpen and effClose at the record's pointer, to tell an open record
// from one closed already or never ours; the record itself carries no state.
intptr_t dispatcher(AEffect* effect, int32_t opcode, int32_t /*index*/, intptr_t /*value*/,
                    void* ptr, float /*opt*/) {
    switch (opcode) {
    case effOpen:
        if (admit(effect)) {
            createGUI();
        }
        return 1;
    case effClose:
        // A host's stale or stray close must not take the window and the
        // power state from the instances still open.
        if (retire(effect)) {
            destroyGUI();
            dragging.store(false, std::memory_order_relaxed);
            effectEnabled.store(true, std::memory_order_relaxed);
        }
        return 1;
    case effGetEffectName:
    case effGetProductString:
        return copyText(ptr, "Thudmore");
    case effGetVendorString:
        return copyText(ptr, "Orvelle");
    default:
        return 0;
    }
}

// Called from any host thread; the audio thread picks the value up at its next block.
void setParameter(AEffect* /*effect*/, int32_t index, float value) {
    if (index == 0) {
        params[0].store(value, std::memory_order_relaxed);
    }
}

// Called from any host thread.
float getParameter(AEffect* /*effect*/, int32_t index) {
    return index == 0 ? params[0].load(std::memory_order_relaxed) : 0.0f;
}

// Called by the host once per instance, on whatever thread it creates plug-ins.
// The callback is neither kept nor called.
extern "C" AEffect* VSTPluginMain(HostCallback /*audioMaster*/) {
    chooseProcessorPath();
    return issue();
}
