// A careless or hostile VST 3 host, driven by bytes: any sequence of calls on
// up to four instances of the module's one class, in any order and with any
// values, each checked against what the plug-in promises, every block bit for
// bit against the reference model. The native libFuzzer (tests/fuzz) feeds it
// its inputs; the Windows fuzzer (tests/hostile) feeds it seeded random bytes
// and runs it on the bundle under Wine.
//
// Input: bytes read front to back, integers little-endian; reading past the
// end gives zeros. Steps until the input runs out, each a u8 kind and its
// arguments (see Vst3Sequence::run). An instance u8 picks (i % instances);
// with none, steps other than create do nothing.
#pragma once

#include "byte_reader.h"
#include "float_bits.h"
#include "reference_model.h"
#include "vst3.h"
#include "vst3_host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace vst3_sequences {

using namespace vst3;

// Set by the program, to say where a failure happened (a seed, say).
inline void (*onFailure)() = nullptr;

[[noreturn]] inline void failed(const char* what, int line) {
    std::fprintf(stderr, "vst3_sequences.h:%d: check failed: %s\n", line, what);
    if (onFailure != nullptr) {
        onFailure();
    }
    std::abort();
}
#define VST3_CHECK(cond) ((cond) ? void(0) : vst3_sequences::failed(#cond, __LINE__))

using Reader = ByteReader;

// Bit for bit, so that NaNs compare too.
inline bool unchanged(const std::vector<float>& before, const float* now) {
    return before.empty() || std::memcmp(before.data(), now, before.size() * sizeof(float)) == 0;
}

// The saved state as the plug-in documents it (docs/engineering.md), read
// here on its own: 18 bytes, the tag, version 1, the amount within 0..1, then
// power and bypass as 0 or 1.
struct Values {
    double amount = 0.5;
    double power = 1.0;
    double bypass = 0.0;
};

inline std::vector<uint8_t> chunkOf(double amount, uint8_t power, uint8_t bypass) {
    std::vector<uint8_t> c = {'T', 'h', 'd', 'm', 1, 0, 0, 0};
    uint64_t bits;
    std::memcpy(&bits, &amount, 8);
    for (int i = 0; i < 8; ++i) {
        c.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    c.push_back(power);
    c.push_back(bypass);
    return c;
}

inline bool parseChunk(const std::vector<uint8_t>& c, Values& v) {
    if (c.size() != 18 || std::memcmp(c.data(), "Thdm\1\0\0\0", 8) != 0 || c[16] > 1 || c[17] > 1) {
        return false;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits |= uint64_t{c[8 + static_cast<size_t>(i)]} << (8 * i);
    }
    const double amount = doubleOf(bits);
    if (!(amount >= 0.0 && amount <= 1.0)) {
        return false;
    }
    v = {amount, double(c[16]), double(c[17])};
    return true;
}

// --- The host's objects: a hostile host's stream and parameter changes ------

using vst3_host::Handler;
using vst3_host::HostObject;

// A memory stream; `fails` makes every read and write refuse.
class Stream final : public HostObject<IBStream> {
  public:
    tresult read(void* buffer, int32_t n, int32_t* got) override {
        VST3_CHECK(n >= 0 && buffer != nullptr);
        const size_t k = fails ? 0 : std::min(static_cast<size_t>(n), bytes.size() - pos);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), k,
                    static_cast<uint8_t*>(buffer));
        pos += k;
        if (got != nullptr) {
            *got = static_cast<int32_t>(k);
        }
        return fails ? kResultFalse : kResultOk;
    }
    tresult write(void* buffer, int32_t n, int32_t* written) override {
        VST3_CHECK(n >= 0 && buffer != nullptr);
        if (!fails) {
            const auto* p = static_cast<const uint8_t*>(buffer);
            bytes.insert(bytes.end(), p, p + n);
        }
        if (written != nullptr) {
            *written = fails ? 0 : n;
        }
        return fails ? kResultFalse : kResultOk;
    }
    tresult seek(int64_t, int32_t, int64_t*) override { return kNotImplemented; }
    tresult tell(int64_t* at) override {
        *at = static_cast<int64_t>(pos);
        return kResultOk;
    }
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool fails = false;
};

struct Point {
    int32_t offset;
    double value;
    bool readable; // false: getPoint refuses it
};

class Queue final : public HostObject<IParamValueQueue> {
  public:
    ParamID getParameterId() override { return id; }
    int32_t getPointCount() override { return count; }
    tresult getPoint(int32_t index, int32_t& offset, ParamValue& value) override {
        if (index < 0 || index >= static_cast<int32_t>(points.size()) ||
            !points[static_cast<size_t>(index)].readable) {
            return kInvalidArgument;
        }
        offset = points[static_cast<size_t>(index)].offset;
        value = points[static_cast<size_t>(index)].value;
        return kResultOk;
    }
    tresult addPoint(int32_t, ParamValue, int32_t&) override { return kResultFalse; }
    ParamID id = 0;
    int32_t count = 0; // as the host claims it: may be negative or past the points
    std::vector<Point> points;
};

class Changes final : public HostObject<IParameterChanges> {
  public:
    int32_t getParameterCount() override { return count; }
    IParamValueQueue* getParameterData(int32_t index) override {
        if (index < 0 || index >= static_cast<int32_t>(queues.size())) {
            return nullptr;
        }
        return nullQueue[static_cast<size_t>(index)] ? nullptr
                                                     : &queues[static_cast<size_t>(index)];
    }
    IParamValueQueue* addParameterData(const ParamID&, int32_t&) override { return nullptr; }
    int32_t count = 0;
    std::vector<Queue> queues;
    std::vector<bool> nullQueue;
};

// --- The sequences ---------------------------------------------------------

class Vst3Sequence {
  public:
    Vst3Sequence(IPluginFactory* factory, const char* classId) : factory_(factory) {
        std::memcpy(classId_, classId, 16);
    }
    Vst3Sequence(const Vst3Sequence&) = delete;
    Vst3Sequence& operator=(const Vst3Sequence&) = delete;
    ~Vst3Sequence() {
        while (!instances_.empty()) {
            releaseInstance(instances_.size() - 1);
        }
        VST3_CHECK(handler_.refs == 1);
    }

    // Steps (kind % 12):
    //   0 create      u8 iid (% 8: the interface asked for; 4 and up: none we
    //                 know)
    //   1 release     u8 instance: every reference dropped, the last one last
    //   2 lifecycle   u8 instance, u8 call (initialize with or without a
    //                 context, terminate, setActive 0 or 1, setProcessing 0 or 1)
    //   3 setup       u8 instance, i32 mode, u8 sample size (% 3), i32 block,
    //                 a value (the rate)
    //   4 process     u8 instance, see process()
    //   5 set state   u8 instance, u8 role and stream, see setState()
    //   6 get state   u8 instance, u8 role and stream
    //   7 set value   u8 instance, u8 id (% 5), a value
    //   8 arrangement u8 instance, u8 counts, u8 arrangements
    //   9 queries     u8 instance, u8 query, its arguments (typed text among them)
    //  10 handler     u8 instance, u8 (odd: ours, else none)
    //  11 references  u8 instance, u8 role: one more reference and its release
    // A value: see hostileValue.
    void run(Reader& in) {
        while (!in.done()) {
            const uint8_t kind = in.take<uint8_t>() % 12;
            if (kind == 0) {
                create(in.take<uint8_t>());
                continue;
            }
            if (instances_.empty()) {
                continue;
            }
            const size_t pick = in.take<uint8_t>() % instances_.size();
            Instance& fx = *instances_[pick];
            switch (kind) {
            case 1:
                releaseInstance(pick);
                break;
            case 2:
                lifecycle(fx, in.take<uint8_t>());
                break;
            case 3:
                setup(fx, in);
                break;
            case 4:
                process(fx, in);
                break;
            case 5:
                setState(fx, in);
                break;
            case 6:
                getState(fx, in.take<uint8_t>());
                break;
            case 7:
                setValue(fx, in);
                break;
            case 8:
                arrangements(fx, in);
                break;
            case 9:
                query(fx, in);
                break;
            case 10:
                VST3_CHECK(fx.controller->setComponentHandler(
                               (in.take<uint8_t>() & 1) != 0 ? &handler_ : nullptr) == kResultOk);
                break;
            default:
                references(fx, in.take<uint8_t>());
                break;
            }
            for (const auto& each : instances_) {
                checkValues(*each);
            }
        }
    }

    // What the sequences reached, for the programs' reports.
    struct Reached {
        uint64_t instances = 0, blocks = 0, frames = 0, points = 0, statesTaken = 0;
        uint64_t statesRefused = 0;
    };
    const Reached& reached() const { return reached_; }

  private:
    static constexpr size_t kMaxInstances = 4;
    static constexpr int32_t kMaxFrames = 2048;
    static constexpr int32_t kFrameBudget = 16384;

    struct Instance {
        IComponent* component = nullptr;
        IAudioProcessor* processor = nullptr;
        IEditController* controller = nullptr;
        Values values;
        reference::Model model;
    };

    void create(uint8_t iid) {
        if (instances_.size() >= kMaxInstances) {
            return;
        }
        const Uid* asked[] = {&kIComponentIid, &kIAudioProcessorIid, &kIEditControllerIid,
                              &kFUnknownIid};
        void* obj = reinterpret_cast<void*>(1);
        if (iid % 8 >= 4) {
            const Uid unknown = makeUid(0x12345678, iid, 0, 0);
            VST3_CHECK(factory_->createInstance(classId_, unknown.bytes, &obj) == kNoInterface);
            VST3_CHECK(obj == nullptr);
            return;
        }
        VST3_CHECK(factory_->createInstance(classId_, asked[iid % 4]->bytes, &obj) == kResultOk);
        VST3_CHECK(obj != nullptr);
        auto* unknown = static_cast<FUnknown*>(obj);
        auto fx = std::make_unique<Instance>();
        void* got = nullptr;
        VST3_CHECK(unknown->queryInterface(kIComponentIid.bytes, &got) == kResultOk);
        fx->component = static_cast<IComponent*>(got);
        VST3_CHECK(unknown->queryInterface(kIAudioProcessorIid.bytes, &got) == kResultOk);
        fx->processor = static_cast<IAudioProcessor*>(got);
        VST3_CHECK(unknown->queryInterface(kIEditControllerIid.bytes, &got) == kResultOk);
        fx->controller = static_cast<IEditController*>(got);
        unknown->release();
        instances_.push_back(std::move(fx));
        ++reached_.instances;
    }

    void releaseInstance(size_t pick) {
        Instance& fx = *instances_[pick];
        fx.controller->release();
        fx.processor->release();
        VST3_CHECK(fx.component->release() == 0);
        instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(pick));
    }

    void lifecycle(Instance& fx, uint8_t call) {
        switch (call % 6) {
        case 0:
            VST3_CHECK(fx.component->initialize(nullptr) == kResultOk);
            break;
        case 1:
            VST3_CHECK(fx.controller->initialize(&handler_) == kResultOk);
            break;
        case 2:
            VST3_CHECK(fx.component->terminate() == kResultOk);
            break;
        case 3:
        case 4:
            VST3_CHECK(fx.component->setActive(call % 6 == 4) == kResultOk);
            if (call % 6 == 4) {
                // A fresh start: the ring silent.
                const bool power = fx.model.enabled;
                fx.model = reference::Model{};
                fx.model.enabled = power;
            }
            break;
        default:
            VST3_CHECK(fx.processor->setProcessing((call >> 3) & 1) == kResultOk);
        }
    }

    void setup(Instance& fx, Reader& in) {
        ProcessSetup s{};
        s.processMode = in.take<int32_t>();
        s.symbolicSampleSize = in.take<uint8_t>() % 3;
        s.maxSamplesPerBlock = in.take<int32_t>();
        s.sampleRate = hostileValue(in);
        const tresult result = fx.processor->setupProcessing(s);
        VST3_CHECK(result == (s.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse));
    }

    // u8 role and stream: bit 0 the controller's setState, bit 1 its
    // setComponentState (else the component's), bit 2 a null stream, bit 3
    // a stream that refuses. Then u8 kind and its bytes: 0 up to 31 raw
    // bytes, 1 a chunk of any amount and switch bytes, 2 a good chunk with
    // one byte changed, 3 a good chunk cut short, 4 a good chunk and more.
    void setState(Instance& fx, Reader& in) {
        const uint8_t how = in.take<uint8_t>();
        Stream stream;
        stream.fails = (how & 8) != 0;
        const uint8_t kind = in.take<uint8_t>() % 5;
        const double amount = kind == 1 ? hostileValue(in) : in.take<uint16_t>() / 65535.0;
        const auto power = static_cast<uint8_t>(kind == 1 ? in.take<uint8_t>() % 3 : 1);
        const auto bypass = static_cast<uint8_t>(kind == 1 ? in.take<uint8_t>() % 3 : 0);
        if (kind == 0) {
            const uint8_t n = in.take<uint8_t>() % 32;
            for (uint8_t i = 0; i < n; ++i) {
                stream.bytes.push_back(in.take<uint8_t>());
            }
        } else {
            stream.bytes = chunkOf(amount, power, bypass);
        }
        if (kind == 2) {
            const uint8_t at = in.take<uint8_t>() % 18;
            stream.bytes[at] = static_cast<uint8_t>(stream.bytes[at] ^ (in.take<uint8_t>() | 1));
        } else if (kind == 3) {
            stream.bytes.resize(in.take<uint8_t>() % 18);
        } else if (kind == 4) {
            stream.bytes.resize(18 + 1 + in.take<uint8_t>() % 8, in.take<uint8_t>());
        }
        IBStream* s = (how & 4) != 0 ? nullptr : &stream;
        const tresult result = (how & 2) != 0   ? fx.controller->setComponentState(s)
                               : (how & 1) != 0 ? fx.controller->setState(s)
                                                : fx.component->setState(s);
        Values v;
        const bool good = s != nullptr && !stream.fails && parseChunk(stream.bytes, v);
        VST3_CHECK((result == kResultOk) == good);
        if (good) {
            fx.values = v;
            ++reached_.statesTaken;
        } else {
            ++reached_.statesRefused;
        }
        VST3_CHECK(stream.refs == 1);
    }

    void getState(Instance& fx, uint8_t how) {
        Stream stream;
        stream.fails = (how & 8) != 0;
        IBStream* s = (how & 4) != 0 ? nullptr : &stream;
        const tresult result =
            (how & 1) != 0 ? fx.controller->getState(s) : fx.component->getState(s);
        if (s == nullptr) {
            VST3_CHECK(result != kResultOk);
            return;
        }
        VST3_CHECK((result == kResultOk) == !stream.fails);
        if (!stream.fails) {
            const Values& v = fx.values;
            VST3_CHECK(stream.bytes == chunkOf(v.amount, v.power >= 0.5, v.bypass >= 0.5));
        }
        VST3_CHECK(stream.refs == 1);
    }

    // A value the plug-in takes: NaN is none, the rest held to 0..1.
    static bool held(double value, double& out) {
        if (std::isnan(value)) {
            return false;
        }
        out = std::clamp(value, 0.0, 1.0); // which keeps -0.0
        return true;
    }

    static double& valueOf(Instance& fx, ParamID id) {
        return id == 0 ? fx.values.amount : id == 1 ? fx.values.power : fx.values.bypass;
    }

    void setValue(Instance& fx, Reader& in) {
        const ParamID id = in.take<uint8_t>() % 5;
        const double value = hostileValue(in);
        double h;
        const bool takes = id < 3 && held(value, h);
        VST3_CHECK((fx.controller->setParamNormalized(id, value) == kResultOk) == takes);
        if (takes) {
            valueOf(fx, id) = h;
        }
    }

    void checkValues(Instance& fx) {
        for (ParamID id = 0; id < 3; ++id) {
            const double got = fx.controller->getParamNormalized(id);
            VST3_CHECK(std::memcmp(&got, &valueOf(fx, id), sizeof got) == 0);
        }
    }

    // u8 counts (2 bits each, -1..2, inputs then outputs; bit 4, 5: that
    // array null), u8 arrangements (2 bits each for the first of each:
    // stereo, mono, none, all bits).
    void arrangements(Instance& fx, Reader& in) {
        const uint8_t counts = in.take<uint8_t>();
        const uint8_t kinds = in.take<uint8_t>();
        const int32_t numIns = (counts & 3) - 1;
        const int32_t numOuts = ((counts >> 2) & 3) - 1;
        constexpr SpeakerArrangement choices[] = {kStereo, kMono, 0, ~SpeakerArrangement{0}};
        std::vector<SpeakerArrangement> ins(static_cast<size_t>(std::max(numIns, 1)), kStereo);
        std::vector<SpeakerArrangement> outs(static_cast<size_t>(std::max(numOuts, 1)), kStereo);
        ins[0] = choices[kinds & 3];
        outs[0] = choices[(kinds >> 2) & 3];
        SpeakerArrangement* inArg = (counts & 16) != 0 ? nullptr : ins.data();
        SpeakerArrangement* outArg = (counts & 32) != 0 ? nullptr : outs.data();
        const bool stereo = numIns == 1 && numOuts == 1 && inArg != nullptr && outArg != nullptr &&
                            ins[0] == kStereo && outs[0] == kStereo;
        const tresult result = fx.processor->setBusArrangements(inArg, numIns, outArg, numOuts);
        VST3_CHECK(result == (stereo ? kResultTrue : kResultFalse));
        SpeakerArrangement now = 0;
        VST3_CHECK(fx.processor->getBusArrangement(kOutput, 0, now) == kResultOk && now == kStereo);
    }

    void query(Instance& fx, Reader& in) {
        const uint8_t which = in.take<uint8_t>() % 7;
        const auto small = [&in] { return static_cast<int32_t>(in.take<uint8_t>() % 5) - 1; };
        switch (which) {
        case 0: {
            const int32_t type = small(), dir = small(), index = small();
            BusInfo info{};
            const bool ours = type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
            VST3_CHECK((fx.component->getBusInfo(type, dir, index, info) == kResultOk) == ours);
            VST3_CHECK(!ours || (info.channelCount == 2 && info.direction == dir));
            VST3_CHECK((fx.component->activateBus(type, dir, index, 1) == kResultOk) == ours);
            VST3_CHECK(fx.component->getBusCount(type, dir) ==
                       (type == kAudio && dir >= 0 && dir <= 1 ? 1 : 0));
            break;
        }
        case 1: {
            const int32_t index = small();
            ParameterInfo info{};
            // The three values, then the program change.
            const bool ours = index >= 0 && index < 4;
            VST3_CHECK((fx.controller->getParameterInfo(index, info) == kResultOk) == ours);
            VST3_CHECK(!ours || info.id == (index < 3 ? static_cast<ParamID>(index) : 1000u));
            VST3_CHECK(fx.controller->getParameterCount() == 4);
            break;
        }
        case 2: {
            // Text and back: the value that plays, whatever was asked.
            const ParamID id = in.take<uint8_t>() % 4;
            const double value = hostileValue(in);
            String128 text{};
            double h;
            const bool ours = id < 3 && held(value, h);
            VST3_CHECK((fx.controller->getParamStringByValue(id, value, text) == kResultOk) ==
                       ours);
            if (!ours) {
                break;
            }
            double back = -1.0;
            VST3_CHECK(fx.controller->getParamValueByString(id, text, back) == kResultOk);
            VST3_CHECK(id == 0 ? static_cast<float>(back) == static_cast<float>(h)
                               : (back >= 0.5) == (h >= 0.5));
            break;
        }
        case 3: {
            const int32_t size = small();
            VST3_CHECK((fx.processor->canProcessSampleSize(size) == kResultTrue) ==
                       (size == kSample32));
            VST3_CHECK(fx.processor->getLatencySamples() == 0);
            VST3_CHECK(fx.processor->getTailSamples() == 51);
            break;
        }
        case 4: {
            // An interface nobody declared.
            const Uid odd = makeUid(in.take<uint32_t>(), in.take<uint32_t>(), 1, 2);
            void* obj = reinterpret_cast<void*>(1);
            VST3_CHECK(fx.component->queryInterface(odd.bytes, &obj) == kNoInterface);
            VST3_CHECK(obj == nullptr);
            break;
        }
        case 5: {
            // Text a host's user typed: any characters, up to 40 of them.
            const ParamID id = in.take<uint8_t>() % 4;
            TChar typed[41] = {};
            const uint8_t n = in.take<uint8_t>() % 41;
            for (uint8_t k = 0; k < n; ++k) {
                const auto c = in.take<uint8_t>();
                typed[k] = c < 0x80 ? TChar{c} : static_cast<TChar>(c << 8 | in.take<uint8_t>());
                typed[k] = typed[k] == 0 ? TChar{'.'} : typed[k];
            }
            double v = -1.0;
            if (fx.controller->getParamValueByString(id, typed, v) == kResultOk) {
                VST3_CHECK(id < 3 && v >= 0.0 && v <= 1.0);
            }
            break;
        }
        default: {
            const ParamID id = in.take<uint32_t>();
            const double v = fx.controller->getParamNormalized(id);
            VST3_CHECK(id < 3 || v == 0.0);
            break;
        }
        }
    }

    void references(Instance& fx, uint8_t role) {
        FUnknown* roles[] = {fx.component, fx.processor, fx.controller};
        FUnknown* r = roles[role % 3];
        const uint32_t up = r->addRef();
        VST3_CHECK(up >= 2);
        VST3_CHECK(r->release() == up - 1);
    }

    // u8 buffers: bits 0-1 the audio (0: separate buffers, 1: in place,
    // 2: one buffer for both inputs, 3: no output bus), bit 2 no input bus,
    // bit 3 the second output channel null, bits 4-5 the channel count (1, 2,
    // 3, 0), bit 6 the bus counts 0, bit 7 64-bit samples. i32 frames (a
    // positive count % 2049, within the input's budget; any other as it is).
    // u8 queues (% 5), each: u32 id (% 4 unless its top bit is set), u8
    // points (% 6), i8 the claimed count's difference (% 3), u8 (bit 0: the
    // queue is null), then per point i32 offset (negative as it is, else %
    // (frames + 64) - 32), a value, u8 (odd: getPoint refuses it). Then each
    // of the four buffers' samples: see sample().
    void process(Instance& fx, Reader& in) {
        const uint8_t how = in.take<uint8_t>();
        auto frames = in.take<int32_t>();
        if (frames > 0) {
            frames = std::min(frames % (kMaxFrames + 1), budget_);
            budget_ -= frames;
        }
        const size_t n = frames > 0 ? static_cast<size_t>(frames) : 0;

        Changes changes;
        changes.queues.resize(in.take<uint8_t>() % 5);
        for (Queue& q : changes.queues) {
            const auto id = in.take<uint32_t>();
            q.id = (id & 0x80000000u) != 0 ? id : id % 4;
            q.points.resize(in.take<uint8_t>() % 6);
            q.count = static_cast<int32_t>(q.points.size()) + in.take<int8_t>() % 3;
            changes.nullQueue.push_back((in.take<uint8_t>() & 1) != 0);
            for (Point& p : q.points) {
                const auto offset = in.take<int32_t>();
                p.offset = offset < 0
                               ? offset
                               : static_cast<int32_t>(offset % (std::max(frames, 0) + 64) - 32);
                p.value = hostileValue(in);
                p.readable = (in.take<uint8_t>() & 1) == 0;
            }
        }
        changes.count = static_cast<int32_t>(changes.queues.size());

        // Exactly the block's length, so any access past it is caught.
        const int audio = how & 3;
        std::vector<std::unique_ptr<float[]>> pool;
        for (int k = 0; k < 4; ++k) {
            pool.emplace_back(new float[n + 1]);
            for (size_t i = 0; i < n; ++i) {
                pool.back()[i] = sample(in, k);
            }
        }
        const int32_t channels = ((how >> 4) & 3) == 3 ? 0 : ((how >> 4) & 3) + 1;
        float* inPtrs[3] = {pool[0].get(), audio == 2 ? pool[0].get() : pool[1].get(), nullptr};
        float* outPtrs[3] = {audio == 1 ? inPtrs[0] : pool[2].get(),
                             audio == 1 ? inPtrs[1] : pool[3].get(), nullptr};
        if ((how & 8) != 0) {
            outPtrs[1] = nullptr;
        }
        AudioBusBuffers inBus{channels, ~uint64_t{0}, {inPtrs}};
        AudioBusBuffers outBus{channels, ~uint64_t{0}, {outPtrs}};
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = (how & 128) != 0 ? kSample64 : kSample32;
        data.numSamples = frames;
        data.numInputs = (how & 64) != 0 ? 0 : 1;
        data.numOutputs = data.numInputs;
        data.inputs = (how & 4) != 0 ? nullptr : &inBus;
        data.outputs = audio == 3 ? nullptr : &outBus;
        data.inputParameterChanges = &changes;

        // What must come out, from copies of the input.
        const std::vector<float> in0(inPtrs[0], inPtrs[0] + n);
        const std::vector<float> in1(inPtrs[1], inPtrs[1] + n);
        const std::vector<float> others[2] = {std::vector<float>(pool[2].get(), pool[2].get() + n),
                                              std::vector<float>(pool[3].get(), pool[3].get() + n)};
        const tresult result = fx.processor->process(data);
        if (data.symbolicSampleSize != kSample32) {
            VST3_CHECK(result != kResultOk);
            VST3_CHECK(unchanged(in0, inPtrs[0]));
            return;
        }
        VST3_CHECK(result == kResultOk);
        ++reached_.blocks;

        const bool usable = data.numInputs == 1 && channels >= 2 && n > 0;
        const bool out = usable && data.outputs != nullptr && outPtrs[1] != nullptr;
        const bool sound = out && data.inputs != nullptr;
        std::vector<float> want0(n), want1(n);
        // Each parameter's points in order; a point plays from its offset, or
        // from the frame its predecessor played from if that is later.
        struct Due {
            int32_t frame;
            ParamID id;
            double value;
        };
        std::vector<Due> due;
        std::vector<const Queue*> read(3, nullptr);
        // Queues are read up to the first the host does not give, and the
        // last queue for an ID is the one read.
        for (size_t q = 0; q < changes.queues.size() && !changes.nullQueue[q]; ++q) {
            const Queue& queue = changes.queues[q];
            if (queue.id < 3) {
                read[queue.id] = &queue;
            }
        }
        for (ParamID id = 0; id < 3; ++id) {
            if (read[id] == nullptr) {
                continue;
            }
            int32_t from = 0;
            const int32_t count = std::min<int32_t>(std::max(read[id]->count, 0),
                                                    static_cast<int32_t>(read[id]->points.size()));
            // Points up to the first the host refuses.
            for (int32_t i = 0; i < count && read[id]->points[static_cast<size_t>(i)].readable;
                 ++i) {
                const Point& p = read[id]->points[static_cast<size_t>(i)];
                from = std::max(from, std::min(std::max(p.offset, 0), frames > 0 ? frames : 0));
                due.push_back({from, id, p.value});
                ++reached_.points;
            }
        }
        std::stable_sort(due.begin(), due.end(),
                         [](const Due& a, const Due& b) { return a.frame < b.frame; });
        size_t next = 0;
        for (int32_t done = 0;;) {
            for (; next < due.size() && due[next].frame <= done; ++next) {
                double h;
                if (held(due[next].value, h)) {
                    valueOf(fx, due[next].id) = h;
                }
            }
            if (done >= frames) {
                break;
            }
            const int32_t end = next < due.size() ? due[next].frame : frames;
            if (sound) {
                render(fx, in0, in1, want0, want1, done, end);
            }
            done = end;
        }

        if (!out) {
            VST3_CHECK(unchanged(in0, inPtrs[0]));
            VST3_CHECK(unchanged(in1, inPtrs[1]));
            if (audio != 1 && audio != 3 && outPtrs[1] != nullptr) {
                VST3_CHECK(unchanged(others[0], pool[2].get()));
            }
            return;
        }
        reached_.frames += n;
        for (size_t i = 0; i < n; ++i) {
            VST3_CHECK(bitsOf(outPtrs[0][i]) == bitsOf(want0[i]));
            VST3_CHECK(bitsOf(outPtrs[1][i]) == bitsOf(want1[i]));
        }
        // The input is flagged silent: a channel of zeros is flagged so, and
        // nothing else is.
        auto zeros = [](const std::vector<float>& x) {
            return std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
        };
        VST3_CHECK(outBus.silenceFlags == ((zeros(want0) ? 1u : 0u) | (zeros(want1) ? 2u : 0u)));
        if (audio != 1) {
            VST3_CHECK(unchanged(in0, inPtrs[0]));
            VST3_CHECK(unchanged(in1, inPtrs[1]));
        }
    }

    // The model over frames [from, to) at the values that hold there; silence
    // stands for output when there is no input.
    static void render(Instance& fx, const std::vector<float>& in0, const std::vector<float>& in1,
                       std::vector<float>& out0, std::vector<float>& out1, int32_t from,
                       int32_t to) {
        const auto f = static_cast<size_t>(from);
        const int32_t count = to - from;
        fx.model.enabled = fx.values.power >= 0.5;
        const auto amount = static_cast<float>(fx.values.amount);
        if (fx.values.bypass >= 0.5) {
            std::vector<float> scratch0(static_cast<size_t>(count)), scratch1(scratch0.size());
            fx.model.process(in0.data() + f, in1.data() + f, scratch0.data(), scratch1.data(),
                             count, amount);
            std::copy_n(in0.begin() + from, count, out0.begin() + from);
            std::copy_n(in1.begin() + from, count, out1.begin() + from);
            return;
        }
        fx.model.process(in0.data() + f, in1.data() + f, out0.data() + f, out1.data() + f, count,
                         amount);
    }

    // u8 kind per buffer, remembered for the block: 0 raw bits, 1 within
    // -4..4, 2 subnormal, 3 silence.
    float sample(Reader& in, int buffer) {
        if (buffer != lastBuffer_) {
            lastBuffer_ = buffer;
            kind_ = in.take<uint8_t>() % 4;
            noise_ = in.take<uint32_t>() | 1;
        }
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        switch (kind_) {
        case 0:
            return floatOf(noise_);
        case 1:
            return static_cast<float>(static_cast<int32_t>(noise_)) * 0x1p-29f;
        case 2:
            return floatOf(noise_ & 0x807fffffu);
        default:
            return 0.0f;
        }
    }

    IPluginFactory* factory_;
    char classId_[16];
    std::vector<std::unique_ptr<Instance>> instances_;
    Handler handler_;
    Reached reached_;
    int32_t budget_ = kFrameBudget;
    int lastBuffer_ = -1;
    int kind_ = 0;
    uint32_t noise_ = 1;
};

} // namespace vst3_sequences
