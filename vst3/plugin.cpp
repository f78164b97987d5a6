// The VST 3 edition: one object per instance that is the host's component,
// audio processor and edit controller at once, so the state a host saves is
// the state the host last set (docs/decisions.md). Every instance owns its
// parameter values and its core (dsp/instance.h), which holds its history.
#include "controls.h"
#include "default_mode.h"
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
using thudmore::DefaultMode;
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
                     public IProcessContextRequirements,
                     public IEditController,
                     public IUnitInfo,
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
        } else if (sameUid(iid, kIProcessContextRequirementsIid)) {
            *obj = static_cast<IProcessContextRequirements*>(this);
        } else if (sameUid(iid, kIEditControllerIid)) {
            *obj = static_cast<IEditController*>(this);
        } else if (sameUid(iid, kIUnitInfoIid)) {
            *obj = static_cast<IUnitInfo*>(this);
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

    // IProcessContextRequirements: the host's main thread. The effect reads
    // nothing of the transport, tempo or time.
    uint32_t getProcessContextRequirements() override { return 0; }

    // IEditController: the host's main thread.
    tresult setComponentState(IBStream* stream) override { return setState(stream); }
    // The values, then the program change.
    int32_t getParameterCount() override { return kParamCount + 1; }
    tresult getParameterInfo(int32_t index, ParameterInfo& info) override {
        if (index < 0 || index > int32_t{kParamCount}) {
            return kInvalidArgument;
        }
        const bool program = index == int32_t{kParamCount};
        const ParamInfo param =
            program ? ParamInfo{kParamCount, kProgramTitle, kPresetCount - 1, 0.0, kProgramFlags}
                    : kParams[index];
        info.id = program ? kProgramId : param.id;
        copyText(param.title, info.title, 128);
        copyText(param.title, info.shortTitle, 128);
        info.units[0] = 0;
        info.stepCount = param.stepCount;
        info.defaultNormalizedValue = param.defaultValue;
        info.unitId = kRootUnitId;
        info.flags = param.flags;
        return kResultOk;
    }
    tresult getParamStringByValue(ParamID id, ParamValue normalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& normalized) override;
    // Every value plays as it is normalized; a switch is 0 or 1; a program
    // is its index in the list.
    ParamValue normalizedParamToPlain(ParamID id, ParamValue normalized) override {
        if (id == kProgramId) {
            double v;
            return held(normalized, v) ? presetOf(v) : 0.0;
        }
        return id == kAmount ? normalized : (isOn(normalized) ? 1.0 : 0.0);
    }
    ParamValue plainParamToNormalized(ParamID id, ParamValue plain) override {
        if (id == kProgramId) {
            double v;
            return held(plain / (kPresetCount - 1), v) ? v : 0.0;
        }
        return normalizedParamToPlain(id, plain);
    }
    ParamValue getParamNormalized(ParamID id) override {
        if (id == kProgramId) {
            return program_.load(relaxed);
        }
        return id < kParamCount ? value(static_cast<Param>(id)) : 0.0;
    }
    tresult setParamNormalized(ParamID id, ParamValue normalized) override {
        double v;
        if ((id >= kParamCount && id != kProgramId) || !held(normalized, v)) {
            return kInvalidArgument;
        }
        if (id == kProgramId) {
            choosePreset(v);
        } else {
            values_[id].store(v, relaxed);
        }
        // No restartComponent from inside the host's own call: Ardour 7.3
        // waits there on a lock it holds. The host hears the preset's values
        // from the block that plays its program change.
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

    // IUnitInfo: the host's main thread. One unit, the root, with the one
    // program list: the factory presets.
    int32_t getUnitCount() override { return 1; }
    tresult getUnitInfo(int32_t index, UnitInfo& info) override {
        if (index != 0) {
            return kInvalidArgument;
        }
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        copyText(u"Root", info.name, 128);
        info.programListId = kProgramListId;
        return kResultOk;
    }
    int32_t getProgramListCount() override { return 1; }
    tresult getProgramListInfo(int32_t index, ProgramListInfo& info) override {
        if (index != 0) {
            return kInvalidArgument;
        }
        info.id = kProgramListId;
        copyText(u"Factory presets", info.name, 128);
        info.programCount = kPresetCount;
        return kResultOk;
    }
    tresult getProgramName(ProgramListID list, int32_t index, String128 name) override {
        if (list != kProgramListId || index < 0 || index >= kPresetCount || name == nullptr) {
            return kInvalidArgument;
        }
        copyText(kPresets[index].label, name, 128);
        return kResultOk;
    }
    tresult getProgramInfo(ProgramListID, int32_t, FIDString, String128) override {
        return kResultFalse;
    }
    tresult hasProgramPitchNames(ProgramListID, int32_t) override { return kResultFalse; }
    tresult getProgramPitchName(ProgramListID, int32_t, int16_t, String128) override {
        return kResultFalse;
    }
    UnitID getSelectedUnit() override { return kRootUnitId; }
    tresult selectUnit(UnitID unit) override {
        return unit == kRootUnitId ? kResultOk : kInvalidArgument;
    }
    tresult getUnitByBus(MediaType type, BusDirection dir, int32_t index, int32_t,
                         UnitID& unit) override {
        if (!isAudioBus(type, dir, index)) {
            return kInvalidArgument;
        }
        unit = kRootUnitId;
        return kResultOk;
    }
    tresult setUnitProgramData(int32_t, int32_t, IBStream*) override { return kNotImplemented; }

  private:
    ~Effect() { setComponentHandler(nullptr); } // a host may release without terminate

    // A program change, from the host's call or a point in a block: the
    // preset's values hold at once, as an edit's do.
    void choosePreset(double normalized) {
        program_.store(normalized, relaxed);
        values_[kAmount].store(kPresets[presetOf(normalized)].amount, relaxed);
        values_[kPower].store(1.0, relaxed);
    }

    // The audio thread: the values a program change set, as points of the
    // block's output changes, so the host's controls follow them.
    void tellHost(IParameterChanges* changes, int32_t offset) {
        if (changes == nullptr) {
            return;
        }
        for (Param id : {kAmount, kPower}) {
            int32_t index = 0;
            const ParamID param = id;
            if (IParamValueQueue* queue = changes->addParameterData(param, index)) {
                queue->addPoint(offset, value(id), index);
            }
        }
    }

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

    void render(const DefaultMode& mode, float* const* in, float* const* out, int32_t start,
                int32_t frames);
    static void flagSilence(ProcessData& data, float* const* in, float* const* out, int32_t frames);

    std::atomic<uint32_t> refs_{1};
    std::atomic<double> values_[kParamCount];
    std::atomic<double> program_{0.0};
    static_assert(std::atomic<double>::is_always_lock_free);
    std::atomic<IComponentHandler*> handler_{nullptr};
    Views views_;
    // The audio thread's, and setActive's while the host is not processing.
    InstanceCore core_;
    // The audio thread's alone: the float of the amount last played (the
    // bits of 0.0 give 0.0f).
    uint64_t amountBits_ = 0;
    float amount_ = 0.0f;
};

// One stretch of a block at the values that hold for all of it.
void Effect::render(const DefaultMode& mode, float* const* in, float* const* out, int32_t start,
                    int32_t frames) {
    // The float is worked out again only when the amount has changed.
    const double held = value(kAmount);
    uint64_t bits;
    std::memcpy(&bits, &held, sizeof bits);
    if (bits != amountBits_) {
        amountBits_ = bits;
        amount_ = nearestFloat(held);
    }
    const float amount = amount_;
    const bool power = isOn(value(kPower));
    const float* in0 = in[0] + start;
    const float* in1 = in[1] + start;
    float* out0 = out[0] + start;
    float* out1 = out[1] + start;
    if (isOn(value(kBypass))) {
        core_.bypass(mode, power, in0, in1, out0, out1, frames);
    } else {
        core_.process(mode, amount, power, in0, in1, out0, out1, frames);
    }
}

// The points of one parameter's queue in this block, each read once, in
// order. A host that claims more points than it gives is read to its first
// refusal.
struct Points {
    IParamValueQueue* queue = nullptr;
    int32_t count = 0;
    int32_t next = 0;
    bool pending = false; // offset and value hold the next point, read
    int32_t offset = 0;
    ParamValue value = 0.0;

    // The next point, read if it has not been; false when none is left.
    bool peek() {
        if (!pending && next < count) {
            pending = queue->getPoint(next, offset, value) == kResultOk;
            next = pending ? next + 1 : count;
        }
        return pending;
    }
};

// True when all of a block's channel holds zeros.
bool silent(const float* samples, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        if (samples[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

// The host's audio thread, once per block; a block of 0 frames, or with no
// buffers, delivers parameter changes alone. Each point's value holds from its
// offset to the next point. Allocates nothing, takes no lock, makes no system
// call. The host's floating-point mode is set aside while its values are held.
tresult Effect::process(ProcessData& data) {
    if (data.symbolicSampleSize != kSample32) {
        return kInvalidArgument;
    }
    const DefaultMode mode;
    const int32_t frames = std::max(data.numSamples, 0);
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
    float* const* rendered = out;
    if (out != nullptr && in == nullptr) {
        std::fill_n(out[0], frames, 0.0f);
        std::fill_n(out[1], frames, 0.0f);
        out = nullptr;
    }

    // The common block, with no changes: at the values that hold.
    IParameterChanges* changes = data.inputParameterChanges;
    const int32_t count = changes != nullptr ? changes->getParameterCount() : 0;
    if (count <= 0) {
        if (out != nullptr) {
            render(mode, in, out, 0, frames);
        }
        flagSilence(data, in, rendered, frames);
        return kResultOk;
    }

    // The values' queues by ID, then the program change's. A host that claims
    // more queues than it gives is read to the first it does not.
    constexpr uint32_t kProgramSlot = kParamCount;
    Points points[kParamCount + 1];
    for (int32_t i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr) {
            break;
        }
        const ParamID id = queue->getParameterId();
        const uint32_t slot = id == kProgramId ? kProgramSlot : id;
        if (id < kParamCount || id == kProgramId) {
            points[slot] = {queue, std::max(queue->getPointCount(), 0)};
        }
    }

    for (int32_t done = 0;;) {
        // Every point due by now, in order; after the last frame, all the rest.
        int32_t end = frames;
        for (uint32_t slot = 0; slot <= kProgramSlot; ++slot) {
            Points& p = points[slot];
            for (; p.peek(); p.pending = false) {
                if (p.offset > done && done < frames) {
                    end = std::min(end, p.offset);
                    break;
                }
                double h;
                if (!held(p.value, h)) {
                    continue;
                }
                if (slot == kProgramSlot) {
                    choosePreset(h);
                    tellHost(data.outputParameterChanges, std::min(done, frames));
                } else {
                    values_[slot].store(h, relaxed);
                }
            }
        }
        if (done >= frames) {
            break;
        }
        if (out != nullptr) {
            render(mode, in, out, done, end - done);
        }
        done = end;
    }

    flagSilence(data, in, rendered, frames);
    return kResultOk;
}

// Silent outputs are flagged so, for a host that skips what follows: the
// input said silent and what came out is zeros (its echoes have died away).
// Looked at only when the host flags its input.
void Effect::flagSilence(ProcessData& data, float* const* in, float* const* out, int32_t frames) {
    if (out == nullptr) {
        return;
    }
    uint64_t flags = 0;
    if (in == nullptr || (data.inputs[0].silenceFlags & 3) == 3) {
        flags = (silent(out[0], frames) ? 1 : 0) | (silent(out[1], frames) ? 2 : 0);
    }
    data.outputs[0].silenceFlags = flags;
}

// The text rules are the controls' own (dsp/controls.h), shared with CLAP.
tresult Effect::getParamStringByValue(ParamID id, ParamValue normalized, String128 string) {
    double v;
    if ((id >= kParamCount && id != kProgramId) || string == nullptr || !held(normalized, v)) {
        return kInvalidArgument;
    }
    if (id == kProgramId) {
        copyText(kPresets[presetOf(v)].label, string, 128);
        return kResultOk;
    }
    char text[32];
    formatControl(static_cast<ControlId>(id), v, text, sizeof text);
    copyText(text, string, 128);
    return kResultOk;
}

tresult Effect::getParamValueByString(ParamID id, TChar* string, ParamValue& normalized) {
    if ((id >= kParamCount && id != kProgramId) || string == nullptr) {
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
    if (id == kProgramId) {
        for (int32_t k = 0; k < kPresetCount; ++k) {
            if (std::strcmp(text, kPresets[k].label) == 0) {
                normalized = static_cast<double>(k) / (kPresetCount - 1);
                return kResultOk;
            }
        }
        return kResultFalse;
    }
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
    thudmore_vst3::closeAllViews();
    return true;
}
#endif
}
