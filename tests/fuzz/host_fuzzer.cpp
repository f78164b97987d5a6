// Drives the plug-in as a careless or hostile host would: any sequence of entry
// calls with any arguments, checking after each call what must hold whatever
// the host does.
//
// Input: bytes read front to back, integers little-endian; reading past the
// end gives zeros.
//   u24 start   the ring slot the first sample goes to (value % 96000)
//   u8 path     odd: the AVX2 processor path where this machine has it, else SSE2
//   then steps until the input runs out, each a u8 kind (kind % 10) and its
//   arguments:
//   0 create    u8 callback (odd: a host callback that must never be called)
//   1 dispatch  u8 target, i32 opcode, i32 index, i64 value,
//               u16 ptr (0xffff: null, else a heap buffer of ptr % 513 bytes,
//               raised to the answer's length for the name queries), f32 opt
//   2 set       u8 target, i32 index, f32 value
//   3 get       u8 target, i32 index
//   4 process   u8 target, i32 frames (positive counts taken % 1025, and the
//               whole input processes at most 8192 samples), u8 arrays
//               (bit 0: inputs null, bit 1: outputs null, bit 2: inputs is
//               the outputs array), u16 channels (3 bits each for in0, in1,
//               out0, out1: 7 is null, else one of four buffers, value % 4),
//               then each of the four buffers' contents: u8 mode (mode % 4)
//               0: raw f32 samples, 1: f32 repeated, 2: u32 seed of random
//               bits, 3: u32 seed of random samples within -4..4
//   5 power     the editor's power button
//   6 drag      u16 v: a drag of the editor's knob, still going on, has left
//               the amount at v / 65535
//   7 close     u8 target: effClose of any target, open or not (an effOpen
//               of one not open, step 1, makes it count as open)
//   8 replace   u8 target, u8 create: while this thread processes (the
//               arguments of step 4 follow), another closes the target and,
//               if create is odd, makes a record; the power is switched on
//               first, as that close may do it
//   9 mode      u16 bits: the SSE control and status register around every
//               later processing call, as a host's audio thread may leave it
// A target u8 t picks (t % (records + 2)): 0 null, 1 a record the plug-in
// never made, else the records created so far, live or closed.

#include "byte_reader.h"
#include "float_bits.h"
#include "plugin.h"
#include "processor.h"
#include "reference_model.h"

#include <immintrin.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kMaxFrames = 1024;
constexpr int32_t kFrameBudget = 8192;
constexpr size_t kMaxRecords = 8;
constexpr uint8_t kCanary = 0xa5;
constexpr auto relaxed = std::memory_order_relaxed;

[[noreturn]] void fail(const char* what, int line) {
    std::fprintf(stderr, "host_fuzzer.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}

#define CHECK(cond) ((cond) ? void(0) : fail(#cond, __LINE__))

// The mono sum as the processor must form it. Only when both inputs are NaN
// may the result carry either one's payload: the hardware keeps the first
// operand's, and the compiler is free to order the two.
bool isMonoSum(float out, float l, float r) {
    const float m = 0.5f * (l + r);
    if (bitsOf(out) == bitsOf(m)) {
        return true;
    }
    const uint32_t quiet = 0x00400000;
    return std::isnan(l) && std::isnan(r) &&
           (bitsOf(out) == (bitsOf(l) | quiet) || bitsOf(out) == (bitsOf(r) | quiet));
}

using Reader = ByteReader;

[[noreturn]] intptr_t hostCallback(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    fail("the plug-in called the host", __LINE__);
}

// The entry addresses of the first record; closed records are only ever
// reached through these.
const AEffect& firstRecord() {
    static const AEffect record = [] {
        AEffect* made = VSTPluginMain(nullptr);
        CHECK(made != nullptr);
        CHECK(made->magic == kEffectMagic);
        CHECK(made->dispatcher && made->setParameter && made->getParameter);
        CHECK(made->processReplacing != nullptr);
        AEffect copy = *made;
        CHECK(made->dispatcher(made, effClose, 0, 0, nullptr, 0.0f) == 1);
        return copy;
    }();
    return record;
}

// A closed record is either freed or, if the plug-in keeps it for reuse,
// left as it was handed out.
bool freedOrIntact(const AEffect* closed) {
    return __asan_address_is_poisoned(closed) ||
           std::memcmp(closed, &firstRecord(), sizeof(AEffect)) == 0;
}

constexpr unsigned kDefaultMode = 0x1f80;

// One processing call with the caller's SSE mode set around it; returns the
// mode the call left. Out of line, so none of the checker's arithmetic runs
// in that mode.
__attribute__((noinline)) unsigned processUnder(unsigned mode, ProcessProc process, AEffect* effect,
                                                float** inputs, float** outputs, int32_t frames) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    process(effect, inputs, outputs, frames);
    const unsigned left = _mm_getcsr();
    _mm_setcsr(saved);
    return left;
}

// Filled with a pattern the plug-in must neither change nor free.
AEffect patterned() {
    AEffect r;
    std::memset(&r, 0x5a, sizeof r);
    return r;
}
const AEffect foreignPattern = patterned();
AEffect foreignRecord = patterned();

// Ring slots written by the previous input, cleared before the next one so
// that every input starts from a fresh module.
std::vector<std::pair<int32_t, int32_t>> dirtySlots;

void freshModule(int32_t start) {
    for (const auto& [first, count] : dirtySlots) {
        for (int32_t i = 0; i < count; ++i) {
            delayBuffer[(first + i) % kRingLength].store(0.0f, relaxed);
        }
    }
    dirtySlots.clear();
    params[0].store(0.5f, relaxed);
    effectEnabled.store(true, relaxed);
    dragging.store(false, relaxed);
    writePos.store(start, relaxed);
}

// How far back a tap reads, as a ring distance, or -1 where the delay's
// product does not fit an int32 and the delay is the processor's own choice.
int64_t tapDistance(float product, int32_t base) {
    if (!(product > -2147483648.0f && product < 2147483648.0f)) {
        return -1;
    }
    const int64_t d = static_cast<int64_t>(product) + base;
    return (d % kRingLength + kRingLength) % kRingLength;
}

struct Record {
    AEffect* ptr;
    bool live;
};

// The other thread of a host, kept for the whole run: starting a thread for
// each step would cost more than all the rest of it.
class Helper {
  public:
    Helper() : thread_([this] { loop(); }) {}
    ~Helper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Hands the job over and returns once it has begun.
    void start(const std::function<void()>* job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_.store(false);
            finished_.store(false);
            job_ = job;
        }
        wake_.notify_one();
        while (!started_.load()) {
            std::this_thread::yield();
        }
    }
    bool finished() const { return finished_.load(); }

  private:
    void loop() {
        for (;;) {
            const std::function<void()>* job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
                if (stop_) {
                    return;
                }
                job = job_;
                job_ = nullptr;
            }
            started_.store(true);
            (*job)();
            finished_.store(true);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* job_ = nullptr;
    bool stop_ = false;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

Helper& helper() {
    static Helper h;
    return h;
}

class Session {
  public:
    explicit Session(Reader& in) : in_(in) {}

    void run() {
        while (!in_.done()) {
            switch (in_.take<uint8_t>() % 10) {
            case 0:
                create();
                break;
            case 1:
                dispatch();
                break;
            case 2:
                set();
                break;
            case 3:
                get();
                break;
            case 4:
                process(target(), nullptr);
                break;
            case 5:
                power_ = !power_;
                effectEnabled.store(power_, relaxed);
                break;
            case 6:
                amount_ = static_cast<float>(in_.take<uint16_t>()) / 65535.0f;
                params[0].store(amount_, relaxed);
                drag_ = true;
                dragging.store(true, relaxed);
                break;
            case 7:
                close(target());
                break;
            case 8:
                replace();
                break;
            default:
                mode_ = in_.take<uint16_t>();
                break;
            }
            checkState();
        }
        // A host that forgets to close still must not leak: close what is left,
        // the opens through no record or the foreign one too.
        for (Record& r : records_) {
            if (r.live) {
                CHECK(r.ptr->dispatcher(r.ptr, effClose, 0, 0, nullptr, 0.0f) == 1);
                CHECK(freedOrIntact(r.ptr));
                r.live = false;
            }
        }
        for (AEffect* other : {static_cast<AEffect*>(nullptr), &foreignRecord}) {
            CHECK(firstRecord().dispatcher(other, effClose, 0, 0, nullptr, 0.0f) == 1);
        }
    }

  private:
    struct Target {
        AEffect* ptr;
        Record* record; // null unless one the plug-in made
        // Live records are called through their own entries, all others
        // through the saved addresses.
        const AEffect& entries() const {
            if (record != nullptr && record->live) {
                CHECK(std::memcmp(ptr, &firstRecord(), sizeof(AEffect)) == 0);
                return *ptr;
            }
            return firstRecord();
        }
    };

    Target target() {
        const size_t pick = in_.take<uint8_t>() % (records_.size() + 2);
        if (pick == 0) {
            return {nullptr, nullptr};
        }
        if (pick == 1) {
            return {&foreignRecord, nullptr};
        }
        Record& r = records_[pick - 2];
        return {r.ptr, &r};
    }

    void checkState() const {
        CHECK(bitsOf(params[0].load(relaxed)) == bitsOf(amount_));
        CHECK(effectEnabled.load(relaxed) == power_);
        CHECK(dragging.load(relaxed) == drag_);
        const int32_t pos = writePos.load(relaxed);
        CHECK(pos >= 0 && pos < kRingLength);
        CHECK(pos == pos_);
        CHECK(std::memcmp(&foreignRecord, &foreignPattern, sizeof(AEffect)) == 0);
    }

    void create() {
        const bool withCallback = (in_.take<uint8_t>() & 1) != 0;
        if (records_.size() >= kMaxRecords) {
            return;
        }
        AEffect* made = VSTPluginMain(withCallback ? hostCallback : nullptr);
        if (made != nullptr) {
            adopt(made);
        }
    }

    void adopt(AEffect* made) {
        CHECK(std::memcmp(made, &firstRecord(), sizeof(AEffect)) == 0);
        // A closed record's memory may come back as this one.
        records_.erase(std::remove_if(records_.begin(), records_.end(),
                                      [made](const Record& r) { return r.ptr == made; }),
                       records_.end());
        records_.push_back({made, true});
    }

    void dispatch() {
        const Target t = target();
        const auto opcode = in_.take<int32_t>();
        const auto index = in_.take<int32_t>();
        const auto value = static_cast<intptr_t>(in_.take<int64_t>());
        const auto ptrSpec = in_.take<uint16_t>();
        const float opt = in_.takeFloat();

        const char* text = nullptr;
        if (opcode == effGetEffectName || opcode == effGetProductString) {
            text = "Thudmore";
        } else if (opcode == effGetVendorString) {
            text = "Orvelle";
        }
        const size_t textSize = text != nullptr ? std::strlen(text) + 1 : 0;
        const size_t size = std::max<size_t>(ptrSpec % 513, textSize);
        std::unique_ptr<uint8_t[]> buffer(ptrSpec == 0xffff ? nullptr : new uint8_t[size]);
        if (buffer) {
            std::memset(buffer.get(), kCanary, size);
        }

        const intptr_t result =
            t.entries().dispatcher(t.ptr, opcode, index, value, buffer.get(), opt);

        const bool handled = opcode == effOpen || opcode == effClose || text != nullptr;
        CHECK(result == (handled ? 1 : 0));
        if (buffer) {
            const size_t written = text != nullptr ? textSize : 0;
            CHECK(written == 0 || std::memcmp(buffer.get(), text, textSize) == 0);
            CHECK(std::all_of(buffer.get() + written, buffer.get() + size,
                              [](uint8_t b) { return b == kCanary; }));
        }
        if (opcode == effOpen) {
            opened(t);
        }
        if (opcode == effClose) {
            closed(t);
        }
    }

    // An open through a record that is not open (a closed one, the foreign
    // one, none) makes it count as open until its close.
    void opened(const Target& t) {
        if (t.record != nullptr) {
            t.record->live = true;
        } else {
            (t.ptr == nullptr ? nullOpen_ : foreignOpen_) = true;
        }
    }

    // After an effClose of t: only the close of a record that counts as open
    // resets the power and the drag; any other changes nothing.
    void closed(const Target& t) {
        bool& open = t.record != nullptr ? t.record->live
                     : t.ptr == nullptr  ? nullOpen_
                                         : foreignOpen_;
        if (open) {
            open = false;
            power_ = true;
            drag_ = false;
            CHECK(t.record == nullptr || freedOrIntact(t.ptr));
        }
    }

    void close(const Target& t) {
        CHECK(t.entries().dispatcher(t.ptr, effClose, 0, 0, nullptr, 0.0f) == 1);
        closed(t);
    }

    // A host replacing a plug-in while its audio thread finishes a block.
    void replace() {
        const Target victim = target();
        const bool create = (in_.take<uint8_t>() & 1) != 0 && records_.size() < kMaxRecords;
        power_ = true;
        effectEnabled.store(true, relaxed);
        const AEffect& entries = victim.entries();
        AEffect* made = nullptr;
        const std::function<void()> other = [&] {
            CHECK(entries.dispatcher(victim.ptr, effClose, 0, 0, nullptr, 0.0f) == 1);
            if (create) {
                made = VSTPluginMain(nullptr);
            }
        };
        process(target(), &other);
        closed(victim);
        if (made != nullptr) {
            adopt(made);
        }
    }

    void set() {
        const Target t = target();
        const auto index = in_.take<int32_t>();
        const float value = in_.takeFloat();
        t.entries().setParameter(t.ptr, index, value);
        if (index == 0) {
            amount_ = value;
        }
    }

    void get() {
        const Target t = target();
        const auto index = in_.take<int32_t>();
        const float value = t.entries().getParameter(t.ptr, index);
        CHECK(index != 0 || bitsOf(value) == bitsOf(amount_));
    }

    void fill(float* buffer, size_t n) {
        const int mode = in_.take<uint8_t>() % 4;
        switch (mode) {
        case 0:
            for (size_t i = 0; i < n; ++i) {
                buffer[i] = in_.takeFloat();
            }
            break;
        case 1:
            std::fill(buffer, buffer + n, in_.takeFloat());
            break;
        default: {
            uint32_t x = in_.take<uint32_t>() | 1;
            for (size_t i = 0; i < n; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                buffer[i] =
                    mode == 2 ? floatOf(x) : static_cast<float>(static_cast<int32_t>(x)) * 0x1p-29f;
            }
            break;
        }
        }
    }

    // One block through t; meanwhile, if given, runs on another thread
    // that has started when the call is made.
    void process(const Target& t, const std::function<void()>* meanwhile) {
        auto frames = in_.take<int32_t>();
        if (frames > 0) {
            frames = std::min(frames % (kMaxFrames + 1), budget_);
            budget_ -= frames;
        }
        const auto arrays = in_.take<uint8_t>();
        const auto channels = in_.take<uint16_t>();

        // Exactly the block's length, so any access past it is caught.
        const size_t n = frames > 0 ? static_cast<size_t>(frames) : 0;
        std::array<std::unique_ptr<float[]>, 4> pool;
        std::array<std::vector<float>, 4> before;
        for (size_t k = 0; k < pool.size(); ++k) {
            pool[k].reset(new float[n]);
            fill(pool[k].get(), n);
            before[k].assign(pool[k].get(), pool[k].get() + n);
        }
        std::array<int, 4> pick; // in0, in1, out0, out1: a buffer, or -1 for null
        for (size_t c = 0; c < pick.size(); ++c) {
            const int v = (channels >> (3 * c)) & 7;
            pick[c] = v == 7 ? -1 : v % 4;
        }
        auto channel = [&](int k) { return k < 0 ? nullptr : pool[k].get(); };
        std::unique_ptr<float*[]> ins(new float* [2] { channel(pick[0]), channel(pick[1]) });
        std::unique_ptr<float*[]> outs(new float* [2] { channel(pick[2]), channel(pick[3]) });
        float** inArg = (arrays & 1) != 0 ? nullptr : ins.get();
        float** outArg = (arrays & 2) != 0 ? nullptr : outs.get();
        if ((arrays & 4) != 0) {
            inArg = outArg;
            pick[0] = pick[2];
            pick[1] = pick[3];
        }

        const bool runs = inArg != nullptr && outArg != nullptr &&
                          std::all_of(pick.begin(), pick.end(), [](int k) { return k >= 0; });
        // Taps further back than this block read the ring as it stands now.
        const float a = amount_;
        const int64_t kL = tapDistance(12.0f * a, 18);
        const int64_t kR = tapDistance(18.0f * a, 33);
        std::vector<float> oldL(n);
        std::vector<float> oldR(n);
        for (size_t i = 0; runs && power_ && i < n; ++i) {
            const auto back = [&](int64_t k) {
                return delayBuffer[(pos_ + kRingLength + i - k) % kRingLength].load(relaxed);
            };
            oldL[i] = kL > static_cast<int64_t>(i) ? back(kL) : 0.0f;
            oldR[i] = kR > static_cast<int64_t>(i) ? back(kR) : 0.0f;
        }

        // A record of the plug-in's stays whole while it is closed and handed
        // out again, however briefly one looks: before the call, up to a
        // bound, and after it until the other thread is done.
        const auto watch = [&](int looks) {
            for (int i = 0; i < looks && !helper().finished(); ++i) {
                CHECK(t.record == nullptr || freedOrIntact(t.ptr));
            }
        };
        if (meanwhile != nullptr) {
            helper().start(meanwhile);
            watch(1000);
        }
        const unsigned left =
            processUnder(mode_, t.entries().processReplacing, t.ptr, inArg, outArg, frames);
        if (meanwhile != nullptr) {
            watch(std::numeric_limits<int>::max());
        }
        CHECK(left == mode_);

        for (int k = 0; k < 4; ++k) {
            if (n != 0 && (!runs || (k != pick[2] && k != pick[3]))) {
                CHECK(std::memcmp(pool[k].get(), before[k].data(), n * sizeof(float)) == 0);
            }
        }
        if (!runs || n == 0) {
            return;
        }
        const std::vector<float>& l = before[pick[0]];
        const std::vector<float>& r = before[pick[1]];
        std::vector<float> m(n);
        for (size_t i = 0; i < n; ++i) {
            m[i] = 0.5f * (l[i] + r[i]);
        }
        // The processed sample from its tap, which is one of this block's own
        // sums when it lies no further back than the block's start.
        const auto processed = [&](size_t i, int64_t k, const std::vector<float>& old) {
            const float tap = k <= static_cast<int64_t>(i) ? m[i - k] : old[i];
            return reference::clip(m[i], tap, a);
        };
        for (size_t i = 0; i < n; ++i) {
            const float y0 = pool[pick[2]][i];
            const float y1 = pool[pick[3]][i];
            if (!power_) {
                CHECK(isMonoSum(y0, l[i], r[i]));
                CHECK(isMonoSum(y1, l[i], r[i]));
                continue;
            }
            CHECK(y0 >= -1.0f && y0 <= 1.0f);
            CHECK(y1 >= -1.0f && y1 <= 1.0f);
            const float yL = kL >= 0 ? processed(i, kL, oldL) : y0;
            const float yR = kR >= 0 ? processed(i, kR, oldR) : y1;
            if (pick[2] != pick[3]) {
                CHECK(bitsOf(y0) == bitsOf(yL));
                CHECK(bitsOf(y1) == bitsOf(yR));
            } else {
                // One buffer for both sides holds one side's result.
                CHECK(kL < 0 || kR < 0 || bitsOf(y0) == bitsOf(yL) || bitsOf(y0) == bitsOf(yR));
            }
            const float stored = delayBuffer[(pos_ + i) % kRingLength].load(relaxed);
            CHECK(isMonoSum(stored, l[i], r[i]));
        }
        if (power_) {
            dirtySlots.emplace_back(pos_, frames);
            pos_ = static_cast<int32_t>((pos_ + n) % kRingLength);
        }
    }

    Reader& in_;
    std::vector<Record> records_;
    float amount_ = 0.5f;
    bool power_ = true;
    bool drag_ = false;
    bool nullOpen_ = false;
    bool foreignOpen_ = false;
    unsigned mode_ = kDefaultMode;
    int32_t pos_ = writePos.load(relaxed);
    int32_t budget_ = kFrameBudget;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    firstRecord();
    Reader in(data, size);
    const auto start = static_cast<int32_t>(in.takeU24() % kRingLength);
    const bool avx2 = (in.take<uint8_t>() & 1) != 0 && processorPathSupported(ProcessorPath::avx2);
    CHECK(setProcessorPath(avx2 ? ProcessorPath::avx2 : ProcessorPath::sse2));
    freshModule(start);
    Session(in).run();
    return 0;
}
