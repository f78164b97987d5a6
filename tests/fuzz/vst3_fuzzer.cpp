// Drives the VST 3 object as a careless or hostile host would: any sequence
// of its calls with any arguments, checking after each what must hold
// whatever the host does.
//
// Input: bytes read front to back, integers little-endian; reading past the
// end gives zeros. Steps until the input runs out, each a u8 kind (kind % 9)
// and its arguments:
//   0 active    u8 state
//   1 setup     i32 sample size, i32 max block, f64 rate (raw bits)
//   2 processing u8 state
//   3 process   i32 frames (positive counts taken % 1025), u8 shape (bit 0:
//               no input bus, bit 1: no output bus, bit 2: in place, bit 3:
//               one channel, bit 4: a null channel, bit 5: 64-bit samples,
//               bit 6: no parameter changes), u8 queues (% 5), each a u32 id,
//               u8 points (% 6), each an i32 offset and an f64 value (raw)
//   4 set       u32 id, f64 value (raw)
//   5 state     u8 length (% 24), that many bytes, to either role's setState
//   6 text      u32 id, f64 value: its text read back; then u8 length (% 12)
//               of u8 characters read as text
//   7 lifetime  u8 which: initialize, terminate or the component handler
//   8 buses     u8 type, u8 direction, i32 index, u64 arrangement
// After every step each value is in 0..1 and, for a plain block with the
// power on and no bypass, every output sample is finite and within full
// scale; at the end the state saved reloads into a fresh instance as the
// same bytes.
#include "vst3.h"
#include "vst3_host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace {

using namespace vst3;
using namespace vst3_host;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint64_t bytes(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            v |= uint64_t{at < size ? data[at] : uint8_t{0}} << (8 * i);
            ++at;
        }
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(bytes(1)); }
    uint32_t u32() { return static_cast<uint32_t>(bytes(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    double f64() {
        const uint64_t bits = bytes(8);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
};

struct Instance {
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
    Instance() {
        IPluginFactory* factory = GetPluginFactory();
        PClassInfo info;
        void* obj = nullptr;
        require(factory->getClassInfo(0, &info) == kResultOk, "class info");
        require(factory->createInstance(info.cid, kIComponentIid.bytes, &obj) == kResultOk,
                "instance");
        component = static_cast<IComponent*>(obj);
        component->queryInterface(kIAudioProcessorIid.bytes, &obj);
        processor = static_cast<IAudioProcessor*>(obj);
        component->queryInterface(kIEditControllerIid.bytes, &obj);
        controller = static_cast<IEditController*>(obj);
    }
    ~Instance() {
        controller->release();
        processor->release();
        component->release();
    }
    std::vector<uint8_t> state() {
        Stream s;
        require(component->getState(&s) == kResultOk, "getState");
        return s.bytes;
    }
};

constexpr int32_t kMaxFrames = 1024;

void process(Instance& fx, Reader& in) {
    const int32_t raw = in.i32();
    const int32_t frames = raw > 0 ? raw % (kMaxFrames + 1) : raw;
    const uint8_t shape = in.u8();
    Changes changes;
    for (int q = in.u8() % 5; q > 0; --q) {
        const ParamID id = in.u32() % 5;
        std::vector<Point> points;
        for (int p = in.u8() % 6; p > 0; --p) {
            const int32_t offset = in.i32();
            points.push_back({offset, in.f64()});
        }
        changes.add(id, points);
    }
    static std::vector<float> buffers[4];
    for (int i = 0; i < 4; ++i) {
        buffers[i].assign(kMaxFrames, 0.0f);
        for (int32_t k = 0; k < std::min(frames, kMaxFrames); ++k) {
            buffers[i][static_cast<size_t>(k)] = std::sin(0.01f * static_cast<float>(k + 7 * i));
        }
    }
    float* ins[2] = {buffers[0].data(), (shape & 16) != 0 ? nullptr : buffers[1].data()};
    float* outs[2] = {buffers[2].data(), buffers[3].data()};
    AudioBusBuffers inBus{(shape & 8) != 0 ? 1 : 2, 0, {ins}};
    AudioBusBuffers outBus{2, 0, {(shape & 4) != 0 ? ins : outs}};
    ProcessData data{};
    data.symbolicSampleSize = (shape & 32) != 0 ? kSample64 : kSample32;
    data.numSamples = frames;
    data.numInputs = (shape & 1) != 0 ? 0 : 1;
    data.numOutputs = (shape & 2) != 0 ? 0 : 1;
    data.inputs = (shape & 1) != 0 ? nullptr : &inBus;
    data.outputs = (shape & 2) != 0 ? nullptr : &outBus;
    data.inputParameterChanges = (shape & 64) != 0 ? nullptr : &changes;
    fx.processor->process(data);

    const bool plain = fx.controller->getParamNormalized(1) >= 0.5 &&
                       fx.controller->getParamNormalized(2) < 0.5 && (shape & 0x3B) == 0 &&
                       changes.queues.empty();
    if (plain && frames > 0) {
        for (float* out : outs) {
            for (int32_t k = 0; k < frames; ++k) {
                require(std::isfinite(out[k]) && std::fabs(out[k]) <= 1.0f, "output in range");
            }
        }
    }
}

void step(Instance& fx, Reader& in) {
    static Handler handler;
    switch (in.u8() % 9) {
    case 0:
        fx.component->setActive(in.u8());
        break;
    case 1: {
        ProcessSetup setup{kRealtime, in.i32(), in.i32(), in.f64()};
        fx.processor->setupProcessing(setup);
        break;
    }
    case 2:
        fx.processor->setProcessing(in.u8());
        break;
    case 3:
        process(fx, in);
        break;
    case 4: {
        const ParamID id = in.u32();
        fx.controller->setParamNormalized(id, in.f64());
        break;
    }
    case 5: {
        Stream s;
        for (int n = in.u8() % 24; n > 0; --n) {
            s.bytes.push_back(in.u8());
        }
        if (in.u8() % 2 == 0) {
            fx.component->setState(&s);
        } else {
            fx.controller->setComponentState(&s);
        }
        break;
    }
    case 6: {
        const ParamID id = in.u32() % 4;
        String128 text;
        double v = 0.0;
        if (fx.controller->getParamStringByValue(id, in.f64(), text) == kResultOk) {
            require(fx.controller->getParamValueByString(id, text, v) == kResultOk,
                    "a value's text reads back");
        }
        TChar typed[16] = {};
        for (int n = in.u8() % 12, k = 0; k < n; ++k) {
            typed[k] = static_cast<TChar>(in.u8());
            typed[k] = typed[k] == 0 ? TChar{'0'} : typed[k];
        }
        fx.controller->getParamValueByString(id, typed, v);
        break;
    }
    case 7:
        switch (in.u8() % 4) {
        case 0:
            fx.component->initialize(nullptr);
            break;
        case 1:
            fx.component->terminate();
            break;
        case 2:
            fx.controller->setComponentHandler(&handler);
            break;
        default:
            fx.controller->setComponentHandler(nullptr);
            break;
        }
        break;
    default: {
        const auto type = static_cast<MediaType>(in.u8() % 3);
        const auto dir = static_cast<BusDirection>(in.u8() % 3);
        const int32_t index = in.i32();
        SpeakerArrangement arrangement = in.bytes(8);
        BusInfo info;
        fx.component->getBusInfo(type, dir, index, info);
        fx.component->activateBus(type, dir, index, 1);
        fx.processor->getBusArrangement(dir, index, arrangement);
        fx.processor->setBusArrangements(&arrangement, 1, &arrangement, 1);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    Instance fx;
    for (int steps = 0; !in.done() && steps < 64; ++steps) {
        step(fx, in);
        for (ParamID id = 0; id < 3; ++id) {
            const double v = fx.controller->getParamNormalized(id);
            require(v >= 0.0 && v <= 1.0, "values held to 0..1");
        }
    }
    const std::vector<uint8_t> saved = fx.state();
    Instance other;
    Stream s;
    s.bytes = saved;
    require(other.component->setState(&s) == kResultOk, "a saved state loads");
    require(other.state() == saved, "a loaded state saves the same");
    fx.controller->setComponentHandler(nullptr);
    return 0;
}
