// The VST 3 edition: one object per instance that is the host's component,
// audio processor and edit controller at once, so the state a host saves is
// the state the host last set (docs/decisions.md). Every instance owns its
// parameter values and its core (dsp/instance.h), which holds its history.
#include "controls.h"
#include "dsp.h"
#include "editor_view.h"
#include "instance.h"
#include "params.h"
#include "state_chunk.h"
#include "vst3.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

namespace {

using namespace vst3;
using namespace thudmore_vst3;
using thudmore::ControlId;
using thudmore::formatControl;
using thudmore::InstanceCore;
using thudmore::isOn;
using thudmore::kMaxStateChunk;
using thudmore::nearestFloat;
using thudmore::parseControl;
using thudmore::readStateChunk;
using thudmore::StateValues;
using thudmore::writeStateChunk;

constexpr auto relaxed = std::memory_order_relaxed;

// A host's stream as the state reader takes it: bytes in reads of any
// length, 0 at the end. Some streams answer a read that comes up short with
// kResultFalse and the bytes they did read: those count, and the next read,
// with none, ends it.
int64_t readSome(void* context, void* buffer, int64_t size) {
    int32_t got = 0;
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    const tresult result = static_cast<IBStream*>(context)->read(buffer, want, &got);
    if (result != kResultOk && !(got > 0 && got <= want)) {
        return 0;
    }
    return got;
}

// A normalized value as it is held: NaN is no value, the rest is held to 0..1.
bool held(double value, double& out) {
    if (std::isnan(value)) {
        return false;
    }
    out = std::clamp(value, 0.0, 1.0);
    return true;
}

// Text of ASCII characters into a field of `size` characters, cut to fit and
// always ended.
template <typename From, typename To> void copyText(const From* from, To* to, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && from[i] != 0; ++i) {
        to[i] = static_cast<To>(from[i]);
    }
    to[i] = 0;
}

class Effect final : public IComponent,
                     public IAudioProcessor,
                     public IEditController,
                     private ViewOwner {
  public:
    Effect() {
        for (const ParamInfo& param : kParams) {
            values_[param.id].store(param.defaultValue, relaxed);
        }
    }

    // The one place the parameter values are read from, by the host's calls
    // and by a window: normalized, any thread.
    double value(Param id) const { return values_[id].load(relaxed); }

    // FUnknown: any thread.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (iid == nullptr) {
            return kNoInterface;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginBaseIid) ||
            sameUid(iid, kIComponentIid)) {
            *obj = static_cast<IComponent*>(this);
        } else if (sameUid(iid, kIAudioProcessorIid)) {
            *obj = static_cast<IAudioProcessor*>(this);
        } else if (sameUid(iid, kIEditControllerIid)) {
            *obj = static_cast<IEditController*>(this);
        } else {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32_t addRef() override { return refs_.fetch_add(1, relaxed) + 1; }
    uint32_t release() override {
        const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IPluginBase, for both roles: the host's main thread. Nothing depends on
    // it, so a host that initializes the one object twice, or not at all, is
    // served the same.
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override {
        setComponentHandler(nullptr);
        return kResultOk;
    }

    // IComponent: the host's main thread.
    // The controller is this object, which hosts find by asking for it.
    tresult getControllerClassId(TUID classId) override {
        if (classId != nullptr) {
            std::memset(classId, 0, sizeof(TUID));
        }
        return kNotImplemented;
    }
    tresult setIoMode(int32_t) override { return kResultOk; }
    int32_t getBusCount(MediaType type, BusDirection dir) override {
        return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) override {
        if (!isAudioBus(type, dir, index)) {
            return kInvalidArgument;
        }
        bus.mediaType = kAudio;
        bus.direction = dir;
        bus.channelCount = 2;
        copyText(dir == kInput ? u"Stereo in" : u"Stereo out", bus.name, 128);
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType type, BusDirection dir, int32_t index, TBool) override {
        return isAudioBus(type, dir, index) ? kResultOk : kInvalidArgument;
    }
    // A fresh start: the history silent.
    tresult setActive(TBool state) override {
        if (state) {
            core_.reset();
        }
        return kResultOk;
    }
    // Also the controller's state: one object has one state, so either role's
    // save gives the same chunk and either role's load takes it.
    tresult setState(IBStream* stream) override {
        StateValues values{};
        if (stream == nullptr || !readStateChunk(readSome, stream, values)) {
            return kResultFalse;
        }
        values_[kAmount].store(values.amount, relaxed);
        values_[kPower].store(values.power ? 1.0 : 0.0, relaxed);
        values_[kBypass].store(values.bypass ? 1.0 : 0.0, relaxed);
        views_.changed();
        return kResultOk;
    }
    tresult getState(IBStream* stream) override {
        if (stream == nullptr) {
            return kInvalidArgument;
        }
        unsigned char chunk[kMaxStateChunk];
        const int32_t size = static_cast<int32_t>(writeStateChunk(
            {value(kAmount), isOn(value(kPower)), isOn(value(kBypass))}, chunk, sizeof chunk));
        int32_t written = 0;
        if (size == 0 || stream->write(chunk, size, &written) != kResultOk || written != size) {
            return kResultFalse;
        }
        return kResultOk;
    }

    // IAudioProcessor: the host's main thread, but process on its audio thread.
    tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                               SpeakerArrangement* outputs, int32_t numOuts) override {
        if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr) {
            return kResultFalse;
        }
        return inputs[0] == kStereo && outputs[0] == kStereo ? kResultTrue : kResultFalse;
    }
    tresult getBusArrangement(BusDirection dir, int32_t index,
                              SpeakerArrangement& arrangement) override {
        if (!isAudioBus(kAudio, dir, index)) {
            return kInvalidArgument;
        }
        arrangement = kStereo;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32_t size) override {
        return size == kSample32 ? kResultTrue : kResultFalse;
    }
    uint32_t getLatencySamples() override { return 0; }
    // Any rate and block size will do; only the sample size matters.
    tresult setupProcessing(ProcessSetup& setup) override {
        return setup.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
    }
    tresult setProcessing(TBool) override { return kResultOk; }
    tresult process(ProcessData& data) override;
    uint32_t getTailSamples() override { return kLongestDelay; }

    // IEditController: the host's main thread.
    tresult setComponentState(IBStream* stream) override { return setState(stream); }
    int32_t getParameterCount() override { return kParamCount; }
    tresult getParameterInfo(int32_t index, ParameterInfo& info) override {
        if (index < 0 || index >= int32_t{kParamCount}) {
            return kInvalidArgument;
        }
        const ParamInfo& param = kParams[index];
        info.id = param.id;
        copyText(param.title, info.title, 128);
        copyText(param.title, info.shortTitle, 128);
        info.units[0] = 0;
        info.stepCount = param.stepCount;
        info.defaultNormalizedValue = param.defaultValue;
        info.unitId = 0;
        info.flags = param.flags;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID id, ParamValue normalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& normalized) override;
    // Every value plays as it is normalized; a switch is 0 or 1.
    ParamValue normalizedParamToPlain(ParamID id, ParamValue normalized) override {
        return id == kAmount ? normalized : (isOn(normalized) ? 1.0 : 0.0);
    }
    ParamValue plainParamToNormalized(ParamID id, ParamValue plain) override {
        return normalizedParamToPlain(id, plain);
    }
    ParamValue getParamNormalized(ParamID id) override {
        return id < kParamCount ? value(static_cast<Param>(id)) : 0.0;
    }
    tresult setParamNormalized(ParamID id, ParamValue normalized) override {
        double v;
        if (id >= kParamCount || !held(normalized, v)) {
            return kInvalidArgument;
        }
        values_[id].store(v, relaxed);
        views_.changed();
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override {
        if (handler != nullptr) {
            handler->addRef();
        }
        IComponentHandler* old = handler_.exchange(handler, relaxed);
        if (old != nullptr) {
            old->release();
        }
        return kResultOk;
    }
    // A new view for each call: an instance may show in several at once.
    IPlugView* createView(FIDString name) override {
        return name != nullptr && std::strcmp(name, kEditorViewName) == 0 ? views_.create(*this)
                                                                          : nullptr;
    }

  private:
    ~Effect() { setComponentHandler(nullptr); } // a host may release without terminate

    // ViewOwner, for the views.
    FUnknown* instance() override { return static_cast<IComponent*>(this); }
    double shownValue(Param id) const override { return value(id); }
    void edited(Param id, double normalized) override { setParamNormalized(id, normalized); }
    IComponentHandler* componentHandler() override {
        IComponentHandler* handler = handler_.load(relaxed);
        if (handler != nullptr) {
            handler->addRef();
        }
        return handler;
    }

    static bool isAudioBus(MediaType type, BusDirection dir, int32_t index) {
        return type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
    }

    void render(float* const* in, float* const* out, int32_t start, int32_t frames);

    std::atomic<uint32_t> refs_{1};
    std::atomic<double> values_[kParamCount];
    static_assert(std::atomic<double>::is_always_lock_free);
    std::atomic<IComponentHandler*> handler_{nullptr};
    Views views_;
    // The audio thread's, and setActive's while the host is not processing.
    InstanceCore core_;
};

// One stretch of a block at the values that hold for all of it.
void Effect::render(float* const* in, float* const* out, int32_t start, int32_t frames) {
    const bool power = isOn(value(kPower));
    const float* in0 = in[0] + start;
    const float* in1 = in[1] + start;
    float* out0 = out[0] + start;
    float* out1 = out[1] + start;
    if (isOn(value(kBypass))) {
        core_.bypass(power, in0, in1, out0, out1, frames);
    } else {
        core_.process(nearestFloat(value(kAmount)), power, in0, in1, out0, out1, frames);
    }
}

// The points of one parameter's queue in this block, in order, each read from
// the host once: a point not yet due waits here for the stretch it starts.
struct Points {
    IParamValueQueue* queue = nullptr;
    int32_t count = 0;
    int32_t next = 0; // the next index to read
    bool pending = false;
    int32_t offset = 0;
    ParamValue value = 0.0;

    // The next point the host gives (one it refuses is passed over); false
    // when none is left.
    bool peek() {
        for (; !pending && next < count; ++next) {
            pending = queue->getPoint(next, offset, value) == kResultOk;
        }
        return pending;
    }
    void take() { pending = false; }
};

// The host's audio thread, once per block; a block of 0 frames, or with no
// buffers, delivers parameter changes alone. Each point's value holds from its
// offset to the next point. Allocates nothing, takes no lock, makes no system
// call.
tresult Effect::process(ProcessData& data) {
    if (data.symbolicSampleSize != kSample32) {
        return kInvalidArgument;
    }
    const int32_t frames = std::max(data.numSamples, 0);
    Points points[kParamCount];
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32_t count = changes->getParameterCount();
        for (int32_t i = 0; i < count; ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            if (queue == nullptr) {
                continue;
            }
            const ParamID id = queue->getParameterId();
            if (id < kParamCount) {
                points[id] = {queue, std::max(queue->getPointCount(), 0)};
            }
        }
    }

    auto channels = [](AudioBusBuffers* buses, int32_t count) -> float* const* {
        if (buses == nullptr || count < 1 || buses[0].numChannels < 2 ||
            buses[0].channelBuffers32 == nullptr || buses[0].channelBuffers32[0] == nullptr ||
            buses[0].channelBuffers32[1] == nullptr) {
            return nullptr;
        }
        return buses[0].channelBuffers32;
    };
    float* const* in = frames > 0 ? channels(data.inputs, data.numInputs) : nullptr;
    float* const* out = frames > 0 ? channels(data.outputs, data.numOutputs) : nullptr;
    if (out != nullptr) {
        data.outputs[0].silenceFlags = 0;
        if (in == nullptr) {
            std::fill_n(out[0], frames, 0.0f);
            std::fill_n(out[1], frames, 0.0f);
            out = nullptr;
        }
    }

    for (int32_t done = 0;;) {
        // Every point due by now, in order; after the last frame, all the rest.
        int32_t end = frames;
        for (Param id : {kAmount, kPower, kBypass}) {
            Points& p = points[id];
            for (; p.peek(); p.take()) {
                if (p.offset > done && done < frames) {
                    end = std::min(end, p.offset);
                    break;
                }
                double h;
                if (held(p.value, h)) {
                    values_[id].store(h, relaxed);
                }
            }
        }
        if (done >= frames) {
            return kResultOk;
        }
        if (out != nullptr) {
            render(in, out, done, end - done);
        }
        done = end;
    }
}

// The text rules are the controls' own (dsp/controls.h), shared with CLAP.
tresult Effect::getParamStringByValue(ParamID id, ParamValue normalized, String128 string) {
    double v;
    if (id >= kParamCount || string == nullptr || !held(normalized, v)) {
        return kInvalidArgument;
    }
    char text[32];
    formatControl(static_cast<ControlId>(id), v, text, sizeof text);
    copyText(text, string, 128);
    return kResultOk;
}

tresult Effect::getParamValueByString(ParamID id, TChar* string, ParamValue& normalized) {
    if (id >= kParamCount || string == nullptr) {
        return kInvalidArgument;
    }
    char text[32];
    size_t n = 0;
    for (; string[n] != 0; ++n) {
        if (n + 1 >= sizeof text || string[n] > 0x7F) {
            return kResultFalse;
        }
        text[n] = static_cast<char>(string[n]);
    }
    text[n] = 0;
    return parseControl(static_cast<ControlId>(id), text, normalized) ? kResultOk : kResultFalse;
}

// The one class, in any of the three forms of its description.
template <typename Info> bool fillClassInfo(int32_t index, Info* info) {
    if (index != 0 || info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, kClassId.bytes, sizeof info->cid);
    info->cardinality = PClassInfo::kManyInstances;
    copyText(kAudioEffectClass, info->category, std::size(info->category));
    copyText(kName, info->name, std::size(info->name));
    if constexpr (!std::is_same_v<Info, PClassInfo>) {
        copyText(kSubCategories, info->subCategories, std::size(info->subCategories));
        copyText(kVendor, info->vendor, std::size(info->vendor));
        copyText(THUDMORE_VERSION, info->version, std::size(info->version));
        copyText(kSdkVersion, info->sdkVersion, std::size(info->sdkVersion));
    }
    return true;
}

// The module's one factory; it lives as long as the module.
class Factory final : public IPluginFactory3 {
  public:
    // FUnknown: any thread.
    tresult queryInterface(const TUID iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (iid == nullptr) {
            return kNoInterface;
        }
        if (sameUid(iid, kFUnknownIid) || sameUid(iid, kIPluginFactoryIid) ||
            sameUid(iid, kIPluginFactory2Iid) || sameUid(iid, kIPluginFactory3Iid)) {
            *obj = this;
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    // IPluginFactory*: the host's scanning or main thread.
    tresult getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        std::memset(info, 0, sizeof *info);
        copyText(kVendor, info->vendor, sizeof info->vendor);
        copyText(kUrl, info->url, sizeof info->url);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }
    int32_t countClasses() override { return 1; }
    tresult getClassInfo(int32_t index, PClassInfo* info) override {
        return fillClassInfo(index, info) ? kResultOk : kInvalidArgument;
    }
    tresult getClassInfo2(int32_t index, PClassInfo2* info) override {
        return fillClassInfo(index, info) ? kResultOk : kInvalidArgument;
    }
    tresult getClassInfoUnicode(int32_t index, PClassInfoW* info) override {
        return fillClassInfo(index, info) ? kResultOk : kInvalidArgument;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr || !sameUid(cid, kClassId)) {
            return kNoInterface;
        }
        chooseProcessorPath();
        Effect* effect = new (std::nothrow) Effect;
        if (effect == nullptr) {
            return kOutOfMemory;
        }
        const tresult result = effect->queryInterface(iid, obj);
        effect->release();
        return result;
    }
    tresult setHostContext(FUnknown*) override { return kResultOk; }
};

Factory factory;

} // namespace

// The .def file exports the Windows entry points.
#ifdef _WIN32
#define THUDMORE_EXPORT
#else
#define THUDMORE_EXPORT __attribute__((visibility("default")))
#endif

// The host's loader, once it has loaded the module: the factory, asked for
// on any thread, and the platform's load and unload hooks on the loading one.
extern "C" {
THUDMORE_EXPORT IPluginFactory* GetPluginFactory() {
    return &factory;
}
#ifdef _WIN32
THUDMORE_EXPORT bool InitDll() {
    chooseProcessorPath();
    return true;
}
THUDMORE_EXPORT bool ExitDll() {
    return true;
}
#else
THUDMORE_EXPORT bool ModuleEntry(void*) {
    chooseProcessorPath();
    return true;
}
THUDMORE_EXPORT bool ModuleExit() {
    return true;
}
#endif
}
