// A conformance checker for the VST 3 module: loads it by path, as a host
// does (dlopen, or LoadLibrary under Wine), and runs a table of the checks a
// validator makes, with every block compared bit for bit with the reference
// model. The permanent names (class ID, parameter IDs and titles) are pinned
// here by their literal values, not by the plug-in's table.
//     vst3_check MODULE
#include "conformance.h"
#include "reference_model.h"
#include "vst3.h"
#include "vst3_host.h"
#include "vst3_view.h"

#ifdef THUDMORE_CALL_COUNTER
#include "call_counter.h"
#endif

#ifdef _WIN32
#include <windows.h>

#include <objbase.h>
#else
#include <dlfcn.h>
#endif

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace vst3;
using namespace vst3_host;

namespace {

using namespace conformance;

// --- The module --------------------------------------------------------------

IPluginFactory* factory = nullptr;
// Filled by factoryInfo, which copies the ID out of the class info. The constructor of Instance
// passes these bytes to createInstance, so factoryInfo has to run before the first check that
// makes an instance; the order of kChecks sees to that.
char classId[16]; // as the factory reports it, once checked against the literal

// The bytes a host compares for an ID in its text form: on Windows what
// IIDFromString makes of it (a GUID), elsewhere the hex digits in order.
bool idBytes(const char* text, char bytes[16]) {
#ifdef _WIN32
    // The text goes in braces, as IIDFromString expects. One brace, 36 characters, the closing
    // brace and the terminator take 39 of the 40 places. The initializer zeroes the rest of the
    // array, which is how wcscat finds the end of what the loop wrote.
    wchar_t wide[40] = L"{";
    for (size_t i = 0; text[i] != 0 && i < 36; ++i) {
        wide[i + 1] = static_cast<wchar_t>(text[i]);
    }
    std::wcscat(wide, L"}");
    GUID guid;
    if (IIDFromString(wide, &guid) != S_OK) {
        return false;
    }
    // A GUID keeps its first three fields as little-endian integers, so these 16 bytes are not the
    // digits in reading order: a text starting F4C429ED gives ED 29 C4 F4 here, and F4 C4 29 ED in
    // the other branch.
    std::memcpy(bytes, &guid, 16);
    return true;
#else
    // Counts hex digits, not characters: dashes are skipped without advancing it, so n / 2 is the
    // byte being filled and n % 2 tells which half of it comes next.
    int n = 0;
    for (const char* p = text; *p != 0 && n < 32; ++p) {
        if (*p == '-') {
            continue;
        }
        // Takes upper-case digits, as the ID texts in this file are written: '4' gives 4 and 'F'
        // gives 'F' - 'A' + 10 = 15. A lower-case letter would come out above 15 and spill into
        // the other half of the byte.
        const int digit = *p <= '9' ? *p - '0' : *p - 'A' + 10;
        // The first digit of a pair overwrites the whole byte, so the caller's array needs no
        // clearing; the second is or-ed into the low half. For "F4", 15 << 4 stores 0xF0, then
        // 0xF0 | 4 makes 0xF4. The cast drops the sign bits that a negative char brings into the
        // int.
        bytes[n / 2] = static_cast<char>(n % 2 == 0 ? digit << 4 : bytes[n / 2] | digit);
        ++n;
    }
    // Fewer than 32 digits is a failure, and the bytes past the last digit are then left
    // unwritten. Text after the 32nd digit is not looked at.
    return n == 32;
#endif
}

// Kept as text so that one literal serves both platforms: factoryInfo turns it into bytes with
// idBytes, which applies the byte order that the platform's hosts compare.
constexpr const char* kClassIdText = "F4C429ED-38FE-4D2F-9514-3549D564FA11";

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII names and numbers compared
// here but would fold other characters together: U+0141 would read as 'A'. The text must end in a
// zero unit.
std::string narrow(const char16_t* text) {
    std::string s;
    for (; *text != 0; ++text) {
        s += static_cast<char>(*text);
    }
    return s;
}

// --- An instance, as a host holds one ------------------------------------------

struct Instance {
    // Three interfaces of one object, each holding a reference of its own: createInstance gives
    // the first and the two queryInterface calls add the others. The destructor gives back all
    // three.
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;

    // Made, initialized and, if `start`, set up at 48 kHz and started.
    explicit Instance(bool start = true, double rate = 48000.0) {
        void* obj = nullptr;
        EXPECT(factory->createInstance(classId, kIComponentIid.bytes, &obj) == kResultOk);
        component = static_cast<IComponent*>(obj);
        // A failed creation leaves obj at its initial null. Stopping here leaves the other two
        // pointers null as well, and the destructor tests component before it touches any of them.
        if (component == nullptr) {
            return;
        }
        EXPECT(component->queryInterface(kIAudioProcessorIid.bytes, &obj) == kResultOk);
        processor = static_cast<IAudioProcessor*>(obj);
        EXPECT(component->queryInterface(kIEditControllerIid.bytes, &obj) == kResultOk);
        controller = static_cast<IEditController*>(obj);
        EXPECT(component->initialize(nullptr) == kResultOk);
        // The order a host follows: initialize, then the setup with rate and block size, then
        // activation, then processing. With start false the instance stays initialized but
        // inactive, for checks that need no audio or make these calls themselves.
        if (start) {
            setup(rate);
            EXPECT(component->setActive(1) == kResultOk);
            EXPECT(processor->setProcessing(1) == kResultOk);
        }
    }
    ~Instance() {
        if (component == nullptr) {
            return;
        }
        // Undoes the start in reverse order. The results are ignored because an instance made with
        // start false, or one that callOrders has left in some other state, also passes through
        // here.
        processor->setProcessing(0);
        component->setActive(0);
        component->terminate();
        controller->release();
        processor->release();
        // The component's reference goes last and must bring the count to zero. A view, a queried
        // interface or anything else still holding the instance at the end of a check therefore
        // shows up here as a failure.
        EXPECT(component->release() == 0);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    bool ok() const {
        return component != nullptr && processor != nullptr && controller != nullptr;
    }

    tresult setup(double rate, int32_t sampleSize = kSample32) {
        // 4096 is the largest block the host promises to send. It equals the longest block size in
        // blockSizes, so a check with longer blocks has to raise it too.
        ProcessSetup s{kRealtime, sampleSize, 4096, rate};
        return processor->setupProcessing(s);
    }

    tresult process(const float* in0, const float* in1, float* out0, float* out1, int32_t frames,
                    IParameterChanges* changes = nullptr, int32_t sampleSize = kSample32) {
        // The bus structure holds non-const channel pointers for both directions, so the constness
        // of the input is cast away. Null arguments still give buses of two channels, with null
        // channel pointers: setValue sends such a block with no frames. The arrays live on this
        // stack frame and last for the one call.
        float* ins[2] = {const_cast<float*>(in0), const_cast<float*>(in1)};
        float* outs[2] = {out0, out1};
        AudioBusBuffers inBus{2, 0, {ins}};
        AudioBusBuffers outBus{2, 0, {outs}};
        return processBuses(&inBus, &outBus, frames, changes, sampleSize);
    }

    // A block on the host's own buses (either may be missing).
    tresult processBuses(AudioBusBuffers* in, AudioBusBuffers* out, int32_t frames,
                         IParameterChanges* changes = nullptr, int32_t sampleSize = kSample32) {
        // Zeroed first, so that what is not set below, such as the output parameter changes and
        // the process context, is null. programs fills in its own ProcessData because it needs the
        // output changes.
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = sampleSize;
        data.numSamples = frames;
        // The bus count follows the pointer, so a missing bus is announced as zero buses and not
        // as one bus at a null address.
        data.numInputs = in != nullptr ? 1 : 0;
        data.numOutputs = out != nullptr ? 1 : 0;
        data.inputs = in;
        data.outputs = out;
        data.inputParameterChanges = changes;
        return processor->process(data);
    }

    // Saves through the component into a new stream, so two results can be compared byte for byte.
    // state uses this to show that a refused load left the values as they were.
    std::vector<unsigned char> state() {
        Stream s;
        EXPECT(component->getState(&s) == kResultOk);
        return s.bytes;
    }
};

// --- Signals and the model -------------------------------------------------------

// `in` through the instance in blocks of the given sizes (cycled), at its
// current values.
Stereo play(Instance& fx, const Stereo& in, const std::vector<int32_t>& blocks) {
    Stereo out(in.size());
    size_t done = 0;
    // The list must hold at least one size above zero, or done never advances and the loop does
    // not end. A zero in the list sends an empty block. The last block is cut to what is left:
    // 3000 frames in blocks of 128 make 23 full blocks and one of 56.
    for (size_t k = 0; done < in.size(); ++k) {
        const auto n = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(blocks[k % blocks.size()]), in.size() - done));
        EXPECT(fx.process(&in.l[done], &in.r[done], &out.l[done], &out.r[done], n) == kResultOk);
        done += static_cast<size_t>(n);
    }
    return out;
}

// Sends the value the way a host does, as a point at offset 0 of a block with no frames and no
// buffers. It moves no audio, so the instance's history stays as it was and the next block starts
// at the new value.
void setValue(Instance& fx, ParamID id, double value) {
    Changes changes;
    changes.add(id, {{0, value}});
    EXPECT(fx.process(nullptr, nullptr, nullptr, nullptr, 0, &changes) == kResultOk);
}

// --- The checks ------------------------------------------------------------------

void interfaceIds() {
    // The uid members refer to the header's constants, so the table compares the very bytes the
    // rest of the checker passes to queryInterface with the bytes idBytes makes of the text.
    const struct {
        const char* name;
        const Uid& uid;
        const char* text;
    } ids[] = {
        {"FUnknown", kFUnknownIid, "00000000-0000-0000-C000-000000000046"},
        {"IPluginBase", kIPluginBaseIid, "22888DDB-156E-45AE-8358-B34808190625"},
        {"IPluginFactory", kIPluginFactoryIid, "7A4D811C-5211-4A1F-AED9-D2EE0B43BF9F"},
        {"IPluginFactory2", kIPluginFactory2Iid, "0007B650-F24B-4C0B-A464-EDB9F00B2ABB"},
        {"IPluginFactory3", kIPluginFactory3Iid, "4555A2AB-C123-4E57-9B12-291036878931"},
        {"IBStream", kIBStreamIid, "C3BF6EA2-3099-4752-9B6B-F9901EE33E9B"},
        {"IComponent", kIComponentIid, "E831FF31-F2D5-4301-928E-BBEE25697802"},
        {"IAudioProcessor", kIAudioProcessorIid, "42043F99-B7DA-453C-A569-E79D9AAEC33D"},
        {"IEditController", kIEditControllerIid, "DCD7BBE3-7742-448D-A874-AACC979C759E"},
        {"IParamValueQueue", kIParamValueQueueIid, "01263A18-ED07-4F6F-98C9-D3564686F9BA"},
        {"IParameterChanges", kIParameterChangesIid, "A4779663-0BB6-4A56-B443-84A8466FEB9D"},
        {"IComponentHandler", kIComponentHandlerIid, "93A0BEA3-0BD0-45DB-8E89-0B0CC1E46AC6"},
        {"IPlugView", kIPlugViewIid, "5BC32507-D060-49EA-A615-1B522B755B29"},
        {"IPlugFrame", kIPlugFrameIid, "367FAF01-AFA9-4693-8D4D-A2A0ED0882A3"},
        {"IPlugViewContentScaleSupport", kIPlugViewContentScaleSupportIid,
         "65ED9690-8AC4-4525-8AAD-EF7A72EA703F"},
        {"IEventHandler", linux_ui::kIEventHandlerIid, "561E65C9-13A0-496F-813A-2C35654D7983"},
        {"ITimerHandler", linux_ui::kITimerHandlerIid, "10BDD94F-4142-4774-821F-AD8FECA72CA9"},
        {"IRunLoop", linux_ui::kIRunLoopIid, "18C35366-9776-4F1A-9C5B-83857A871389"},
        {"IProcessContextRequirements", kIProcessContextRequirementsIid,
         "2A654303-EF76-4E3D-95B5-FE83730EF6D0"},
        {"IUnitInfo", kIUnitInfoIid, "3D4BD6B5-913A-4FD2-A886-E768A5EB92C1"},
    };
    for (const auto& id : ids) {
        where = id.name;
        char bytes[16];
        EXPECT(idBytes(id.text, bytes));
        EXPECT(sameUid(bytes, id.uid));
    }
    where.clear();
}

// Besides its own checks this fills classId, so it has to come before the checks that create
// instances. The three generations of class info must agree with each other, since a host may read
// any one of them.
void factoryInfo() {
    PFactoryInfo info;
    EXPECT(factory->getFactoryInfo(&info) == kResultOk);
    EXPECT(std::strcmp(info.vendor, "Orvelle") == 0);
    EXPECT(info.flags == PFactoryInfo::kUnicode);
    EXPECT(factory->countClasses() == 1);

    void* obj = nullptr;
    for (const Uid* iid :
         {&kFUnknownIid, &kIPluginFactoryIid, &kIPluginFactory2Iid, &kIPluginFactory3Iid}) {
        EXPECT(factory->queryInterface(iid->bytes, &obj) == kResultOk && obj == factory);
    }
    EXPECT(factory->queryInterface(kIComponentIid.bytes, &obj) == kNoInterface && obj == nullptr);
    // These casts rest on the loop above, where the factory answered the IDs of both later
    // interfaces with its own address.
    auto* f2 = static_cast<IPluginFactory2*>(factory);
    auto* f3 = static_cast<IPluginFactory3*>(factory);

    PClassInfo c1;
    PClassInfo2 c2;
    PClassInfoW cw;
    EXPECT(factory->getClassInfo(0, &c1) == kResultOk);
    EXPECT(f2->getClassInfo2(0, &c2) == kResultOk);
    EXPECT(f3->getClassInfoUnicode(0, &cw) == kResultOk);
    char expected[16];
    EXPECT(idBytes(kClassIdText, expected));
    EXPECT(std::memcmp(c1.cid, expected, 16) == 0);
    // Copied from what the factory reported, not from the literal, so the instances below are
    // asked for with the same bytes a host would hand back.
    std::memcpy(classId, c1.cid, 16);
    EXPECT(std::memcmp(c2.cid, expected, 16) == 0 && std::memcmp(cw.cid, expected, 16) == 0);
    for (const char* category : {c1.category, c2.category, cw.category}) {
        EXPECT(std::strcmp(category, "Audio Module Class") == 0);
    }
    EXPECT(c1.cardinality == PClassInfo::kManyInstances);
    EXPECT(c2.cardinality == c1.cardinality && cw.cardinality == c1.cardinality);
    EXPECT(std::strcmp(c1.name, "Thudmore") == 0 && std::strcmp(c2.name, "Thudmore") == 0);
    EXPECT(narrow(cw.name) == "Thudmore");
    EXPECT(std::strcmp(c2.subCategories, "Fx|Spatial") == 0);
    EXPECT(std::strcmp(cw.subCategories, c2.subCategories) == 0);
    EXPECT(std::strcmp(c2.vendor, "Orvelle") == 0 && narrow(cw.vendor) == "Orvelle");
    EXPECT(std::strcmp(c2.version, THUDMORE_VERSION) == 0);
    EXPECT(narrow(cw.version) == THUDMORE_VERSION);
    // Only the start of the version text is fixed here. mandatoryInterfaces reads the numbers
    // after it and derives from them which interfaces the class owes its host.
    EXPECT(std::strncmp(c2.sdkVersion, "VST 3", 5) == 0 && narrow(cw.sdkVersion) == c2.sdkVersion);
    EXPECT(c2.classFlags == cw.classFlags);

    // The indices on either side of the one valid index, 0. Each getter has to test its range on
    // its own, so all three are asked.
    for (int32_t bad : {-1, 1}) {
        EXPECT(factory->getClassInfo(bad, &c1) != kResultOk);
        EXPECT(f2->getClassInfo2(bad, &c2) != kResultOk);
        EXPECT(f3->getClassInfoUnicode(bad, &cw) != kResultOk);
    }
    EXPECT(f3->setHostContext(nullptr) == kResultOk);
}

void creation() {
    // Starts as a non-null value so that the null test after the call proves something: a refused
    // creation has to clear the pointer itself. The second case, a known class asked for an
    // interface it does not have, is set up the same way.
    void* obj = reinterpret_cast<void*>(1);
    char other[16] = {};
    EXPECT(factory->createInstance(other, kIComponentIid.bytes, &obj) != kResultOk);
    EXPECT(obj == nullptr);
    obj = reinterpret_cast<void*>(1);
    EXPECT(factory->createInstance(classId, kIBStreamIid.bytes, &obj) != kResultOk);
    EXPECT(obj == nullptr);

    // Any of its interfaces; each leads to the others and to the one FUnknown.
    for (const Uid* iid : {&kIComponentIid, &kIAudioProcessorIid, &kIEditControllerIid}) {
        EXPECT(factory->createInstance(classId, iid->bytes, &obj) == kResultOk && obj != nullptr);
        auto* unknown = static_cast<FUnknown*>(obj);
        void* base = nullptr;
        void* again = nullptr;
        // Object identity in COM style: asking any interface for FUnknown must give the same
        // address. base is that address as seen from the first interface, and each interface
        // reached from it is asked again and compared.
        EXPECT(unknown->queryInterface(kFUnknownIid.bytes, &base) == kResultOk);
        for (const Uid* other2 : {&kIComponentIid, &kIAudioProcessorIid, &kIEditControllerIid}) {
            void* p = nullptr;
            EXPECT(unknown->queryInterface(other2->bytes, &p) == kResultOk && p != nullptr);
            EXPECT(static_cast<FUnknown*>(p)->queryInterface(kFUnknownIid.bytes, &again) ==
                       kResultOk &&
                   again == base);
            static_cast<FUnknown*>(again)->release();
            static_cast<FUnknown*>(p)->release();
        }
        void* none = reinterpret_cast<void*>(1);
        EXPECT(unknown->queryInterface(kIBStreamIid.bytes, &none) == kNoInterface && !none);
        static_cast<FUnknown*>(base)->release();
        // Every query in this loop took one reference and was released, so the reference from
        // creation is the last. Anything but 0 means that queryInterface and release do not
        // balance.
        EXPECT(unknown->release() == 0);
    }

    // The controller is the component itself: hosts find it by asking.
    Instance fx(false);
    TUID controllerId;
    // The refusal tells the host that there is no separate controller class, which sends it to
    // queryInterface on the component, the route the Instance constructor takes.
    EXPECT(fx.component->getControllerClassId(controllerId) != kResultOk);
    // A new view for each call, holding the instance until it is released;
    // no view of another name.
    IPlugView* views[2] = {fx.controller->createView("editor"),
                           fx.controller->createView("editor")};
    EXPECT(views[0] != nullptr && views[1] != nullptr && views[0] != views[1]);
    for (IPlugView* view : views) {
        // Release must report 0 for each view, so a view has its own count, apart from the
        // instance's. A null view passes here because the line before the loop has already counted
        // it as a failure.
        EXPECT(view == nullptr || view->release() == 0);
    }
    EXPECT(fx.controller->createView("other") == nullptr);
    EXPECT(fx.controller->createView(nullptr) == nullptr);

    Handler handler;
    // The handler starts with one reference of its own; the controller adds one on taking it,
    // making 2, and gives it back when told null. The handler is declared after fx and so is
    // destroyed first, which makes the second call necessary and not just a test.
    EXPECT(fx.controller->setComponentHandler(&handler) == kResultOk && handler.refs == 2);
    EXPECT(fx.controller->setComponentHandler(nullptr) == kResultOk && handler.refs == 1);
}

// Compares the parameter list with literal values, then the text conversions, then the range rules
// of set values. The instance is never activated, so all of this must work on the controller
// without a block having been played.
void parameters() {
    Instance fx(false);
    IEditController* c = fx.controller;
    EXPECT(c->getParameterCount() == 4);
    const struct {
        ParamID id;
        const char* title;
        int32_t steps;
        double defaultValue;
        int32_t flags;
    } expected[] = {
        {0, "Amount", 0, 0.5, ParameterInfo::kCanAutomate},
        {1, "Power", 1, 1.0, ParameterInfo::kCanAutomate},
        {2, "Bypass", 1, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
        {1000, "Program", 2, 0.0, ParameterInfo::kIsProgramChange | ParameterInfo::kIsList},
    };
    int bypasses = 0;
    std::vector<ParamID> ids;
    // Bounded by the 4 rows of the expected table as well as by the reported count, so a module
    // with more parameters fails the count test above without reading past the table.
    for (int32_t i = 0; i < std::min<int32_t>(c->getParameterCount(), 4); ++i) {
        ParameterInfo info;
        EXPECT(c->getParameterInfo(i, info) == kResultOk);
        where = "parameter " + std::to_string(i);
        EXPECT(info.id == expected[i].id);
        EXPECT(narrow(info.title) == expected[i].title);
        EXPECT(narrow(info.shortTitle) == expected[i].title);
        EXPECT(info.stepCount == expected[i].steps);
        EXPECT(info.defaultNormalizedValue == expected[i].defaultValue);
        EXPECT(info.flags == expected[i].flags);
        EXPECT(info.unitId == kRootUnitId);
        EXPECT(c->getParamNormalized(info.id) == info.defaultNormalizedValue);
        bypasses += (info.flags & ParameterInfo::kIsBypass) != 0;
        EXPECT(std::find(ids.begin(), ids.end(), info.id) == ids.end());
        ids.push_back(info.id);
    }
    where.clear();
    EXPECT(bypasses == 1);
    ParameterInfo info;
    EXPECT(c->getParameterInfo(-1, info) != kResultOk && c->getParameterInfo(4, info) != kResultOk);

    // Text and value: the amount's text reads back as the float that plays.
    for (double v : {0.0, 0.25, 0.5, 1.0 / 3.0, 0.123456789, 0.999, 1.0}) {
        where = "amount " + std::to_string(v);
        String128 text;
        EXPECT(c->getParamStringByValue(0, v, text) == kResultOk);
        double back = -1.0;
        EXPECT(c->getParamValueByString(0, text, back) == kResultOk);
        // Compared as floats, since the effect plays the amount as a float: the text need not
        // carry every digit of a double such as 1/3, only enough to come back to the same float.
        // The text made from the value read back must then be identical.
        EXPECT(static_cast<float>(back) == static_cast<float>(v));
        String128 again;
        EXPECT(c->getParamStringByValue(0, back, again) == kResultOk);
        EXPECT(narrow(again) == narrow(text));
    }
    where.clear();
    String128 text;
    EXPECT(c->getParamStringByValue(0, 0.5, text) == kResultOk && narrow(text) == "0.5");
    for (ParamID id : {1u, 2u}) {
        double v = -1.0;
        EXPECT(c->getParamStringByValue(id, 1.0, text) == kResultOk && narrow(text) == "On");
        EXPECT(c->getParamValueByString(id, text, v) == kResultOk && v == 1.0);
        EXPECT(c->getParamStringByValue(id, 0.0, text) == kResultOk && narrow(text) == "Off");
        EXPECT(c->getParamValueByString(id, text, v) == kResultOk && v == 0.0);
    }
    for (const char16_t* bad : {u"", u"abc", u"0.5x", u"nan", u"0,5", u"\u00e9"}) {
        double v = -1.0;
        std::u16string s(bad);
        // v starts at -1, outside the valid range, so finding it unchanged proves that a refused
        // text writes nothing. The same texts go to a switch parameter, which must refuse them
        // too. The copy into a string is there to give the call a writable buffer.
        EXPECT(c->getParamValueByString(0, s.data(), v) != kResultOk && v == -1.0);
        EXPECT(c->getParamValueByString(1, s.data(), v) != kResultOk && v == -1.0);
    }
    double v = -1.0;
    std::u16string two(u"2");
    // A number outside the range is not a bad text: "2" is accepted and held to 1.0, in line with
    // setParamNormalized below. An unknown parameter ID is refused whatever the text says.
    EXPECT(c->getParamValueByString(0, two.data(), v) == kResultOk && v == 1.0);
    EXPECT(c->getParamValueByString(9, two.data(), v) != kResultOk);
    EXPECT(c->getParamStringByValue(9, 0.5, text) != kResultOk);

    // Set values are held to 0..1; NaN and unknown IDs are refused.
    EXPECT(c->setParamNormalized(0, 0.3) == kResultOk && c->getParamNormalized(0) == 0.3);
    EXPECT(c->setParamNormalized(0, 7.0) == kResultOk && c->getParamNormalized(0) == 1.0);
    EXPECT(c->setParamNormalized(0, std::nan("")) != kResultOk && c->getParamNormalized(0) == 1.0);
    EXPECT(c->setParamNormalized(3, 0.5) != kResultOk);
    EXPECT(c->normalizedParamToPlain(0, 0.25) == 0.25 &&
           c->plainParamToNormalized(0, 0.25) == 0.25);
    // A switch has two plain values, so 0.7 becomes 1 and 0.2 becomes 0. The amount's plain value
    // is its normalized one. The steps in points and silenceFlags treat 0.5 and above as on.
    EXPECT(c->normalizedParamToPlain(1, 0.7) == 1.0 && c->normalizedParamToPlain(2, 0.2) == 0.0);
}

// Pins the layout to one stereo audio bus each way and no event buses, and checks that an index,
// type or direction outside it is refused by each call that takes one.
void buses() {
    Instance fx(false);
    IComponent* c = fx.component;
    IAudioProcessor* p = fx.processor;
    EXPECT(c->getBusCount(kAudio, kInput) == 1 && c->getBusCount(kAudio, kOutput) == 1);
    EXPECT(c->getBusCount(kEvent, kInput) == 0 && c->getBusCount(kEvent, kOutput) == 0);
    for (BusDirection dir : {kInput, kOutput}) {
        BusInfo bus;
        EXPECT(c->getBusInfo(kAudio, dir, 0, bus) == kResultOk);
        EXPECT(bus.mediaType == kAudio && bus.direction == dir && bus.channelCount == 2);
        EXPECT(bus.busType == kMain && bus.flags == BusInfo::kDefaultActive && bus.name[0] != 0);
        EXPECT(c->getBusInfo(kAudio, dir, 1, bus) != kResultOk);
        EXPECT(c->getBusInfo(kAudio, dir, -1, bus) != kResultOk);
        EXPECT(c->getBusInfo(kEvent, dir, 0, bus) != kResultOk);
        EXPECT(c->activateBus(kAudio, dir, 0, 0) == kResultOk);
        EXPECT(c->activateBus(kAudio, dir, 0, 1) == kResultOk);
        EXPECT(c->activateBus(kAudio, dir, 1, 1) != kResultOk);
        EXPECT(c->activateBus(kEvent, dir, 0, 1) != kResultOk);
        SpeakerArrangement a = 0;
        EXPECT(p->getBusArrangement(dir, 0, a) == kResultOk && a == kStereo);
        EXPECT(p->getBusArrangement(dir, 1, a) != kResultOk);
    }
    BusInfo bus;
    EXPECT(c->getBusInfo(kAudio, 2, 0, bus) != kResultOk);
    RoutingInfo in{}, out{};
    EXPECT(c->getRoutingInfo(in, out) != kResultOk);
    EXPECT(c->setIoMode(kSimple) == kResultOk);

    SpeakerArrangement stereo = kStereo, mono = kMono, surround = 0x3F,
                       pair[2] = {kStereo, kStereo};
    // A changed arrangement is accepted only as exactly one stereo bus in and one out. Mono,
    // mixed, wider, doubled and empty proposals are refused, each differing from the accepted one
    // in the kind or the number of buses.
    EXPECT(p->setBusArrangements(&stereo, 1, &stereo, 1) == kResultTrue);
    EXPECT(p->setBusArrangements(&mono, 1, &mono, 1) != kResultTrue);
    EXPECT(p->setBusArrangements(&mono, 1, &stereo, 1) != kResultTrue);
    EXPECT(p->setBusArrangements(&stereo, 1, &surround, 1) != kResultTrue);
    EXPECT(p->setBusArrangements(pair, 2, pair, 2) != kResultTrue);
    EXPECT(p->setBusArrangements(nullptr, 0, nullptr, 0) != kResultTrue);
    // No latency means the host has nothing to compensate for. The tail tells it how many samples
    // may still sound after the input has ended; a change in the length of the echoes changes this
    // number.
    EXPECT(p->getLatencySamples() == 0 && p->getTailSamples() == 51);
}

void sampleSizes() {
    Instance fx;
    EXPECT(fx.processor->canProcessSampleSize(kSample32) == kResultTrue);
    EXPECT(fx.processor->canProcessSampleSize(kSample64) != kResultTrue);
    EXPECT(fx.setup(48000.0, kSample64) != kResultOk);
    Stereo in = noise(64, 1), out(64);
    // 9 marks the buffer as untouched. The buffers hold floats although the call announces 64-bit
    // samples, so the module must refuse by the announced size before it reads or writes any of
    // them.
    std::fill(out.l.begin(), out.l.end(), 9.0f);
    EXPECT(fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 64, nullptr,
                      kSample64) != kResultOk);
    EXPECT(out.l[0] == 9.0f);
    // The refused block changed nothing: the next is the first.
    EXPECT(sameBits(play(fx, in, {64}), modelled(in, 0.5f)));
}

// Several rates and any block sizes: the same bits as the model in one run.
void blockSizes() {
    // One expected result serves all five rates: the echoes are fixed in samples, not in seconds,
    // so the rate must not change a bit of the output.
    const Stereo in = noise(20000, 2);
    const Stereo expected = modelled(in, 0.5f);
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const std::vector<int32_t>& blocks : std::vector<std::vector<int32_t>>{
                 {4096}, {1}, {0, 7, 64, 255, 256, 257, 1000, 0, 3}, {513, 31}}) {
            where = "rate " + std::to_string(rate) + " first block " + std::to_string(blocks[0]);
            // A new instance for each pair of rate and block list, since the model's run also
            // starts from an empty history. The lists put block lengths just under, at and just
            // over 256, and blocks of no frames between real ones.
            Instance fx(true, rate);
            EXPECT(sameBits(play(fx, in, blocks), expected));
        }
    }
    where.clear();
}

void amounts() {
    const Stereo in = noise(3000, 3);
    for (double a : {0.0, 0.1, 0.25, 1.0 / 3.0, 0.5, 0.7, 0.9, 1.0}) {
        where = "amount " + std::to_string(a);
        Instance fx;
        setValue(fx, 0, a);
        // The host's value is a double and the model takes a float, so the cast states the
        // rounding expected of the module: the float nearest to the value, not its decimal text.
        EXPECT(sameBits(play(fx, in, {128}), modelled(in, static_cast<float>(a))));
    }
    where.clear();

    // Any double plays as the float nearest it: between the floats, in the
    // least subnormals, just under 1.
    std::vector<double> values = {1e-40,
                                  0x1p-150,
                                  0x1.0000000000001p-150,
                                  0x1p-149 * 1.5,
                                  0x1p-126 * (1.0 - 0x1p-30),
                                  0.99999999999,
                                  1.0 - 0x1p-60};
    // Fills the list up to 300 with a repeatable sequence. The unsigned product wraps modulo 2^32
    // by definition, and the division by 2^32 puts each value at 0 or above and below 1 as a
    // double, though one close to 1 may still round to 1 as a float.
    for (uint32_t seed = 1; values.size() < 300; ++seed) {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(static_cast<double>(seed) / 4294967296.0);
    }
    Instance many;
    reference::Model model;
    const Stereo chunk = noise(64, 13);
    Stereo got(64), want(64);
    bool same = true;
    for (double a : values) {
        setValue(many, 0, a);
        many.process(chunk.l.data(), chunk.r.data(), got.l.data(), got.r.data(), 64);
        // Nearest means ties go to the even neighbour: 0x1p-150 lies halfway between 0 and the
        // smallest float, 0x1p-149, and becomes 0, while the value a hair above it becomes
        // 0x1p-149. The instance and the model both keep their history from one value to the next,
        // so they have to stay in step through the whole list.
        modelRun(model, chunk, want, 0, 64, static_cast<float>(a), true, false);
        same = same && sameBits(got, want);
    }
    EXPECT(same);

    Instance off;
    setValue(off, 1, 0.0);
    EXPECT(sameBits(play(off, in, {100}), modelled(in, 0.5f, false)));
    for (size_t i = 0; i < 8; ++i) {
        // With the power off both sides carry the plain mono sum, which depends on no earlier
        // sample. That is why the same input can be played again and again on one instance and
        // still give the same output.
        EXPECT(play(off, in, {100}).l[i] == 0.5f * (in.l[i] + in.r[i]));
    }

    // The host's bypass passes the input to the bit, whatever it holds.
    Stereo odd = noise(300, 4);
    // These values are where arithmetic would leave a trace: a NaN may change its bits, infinity
    // spreads into a sum, and a subnormal can be flushed to zero. The result is compared by bits,
    // because a NaN never equals itself.
    odd.l[5] = std::numeric_limits<float>::quiet_NaN();
    odd.r[6] = std::numeric_limits<float>::infinity();
    odd.l[7] = 1e-42f;
    Instance bypassed;
    setValue(bypassed, 2, 1.0);
    EXPECT(sameBits(play(bypassed, odd, {300}), odd));
    EXPECT(sameBits(play(bypassed, odd, {1000}), odd)); // longer than its scratch
}

// Each point holds from its offset; every point of every queue is read, those
// past the block's end included.
void points() {
    const Stereo in = noise(1024, 5);
    const struct {
        const char* name;
        std::vector<Point> amount, power, bypass;
    } cases[] = {
        {"amount steps", {{0, 0.1}, {17, 0.9}, {100, 0.4}, {255, 1.0}}, {}, {}},
        {"amount late and early", {{30, 0.0}, {30, 1.0}, {31, 0.2}}, {}, {}},
        {"power off and on", {{0, 0.6}}, {{50, 0.0}, {80, 1.0}}, {}},
        {"bypass in the middle", {{10, 0.3}}, {}, {{200, 1.0}, {230, 0.0}}},
        {"past the end", {{0, 0.2}, {2000, 0.8}}, {{5000, 0.0}}, {}},
    };
    for (const auto& c : cases) {
        where = c.name;
        Instance fx;
        Changes changes;
        // Queues are added in the order of the IDs, empty ones included, so that a queue's index
        // in changes equals its parameter ID. The loop that collects the points below relies on
        // this.
        changes.add(0, c.amount).add(1, c.power).add(2, c.bypass);
        Stereo out(in.size());
        EXPECT(fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 256, &changes) ==
               kResultOk);
        // Every point asked for once, however many stretches come before it.
        EXPECT(changes.eachReadOnce());

        // The model, stepped through the same points.
        reference::Model model;
        Stereo expected(in.size());
        double values[3] = {0.5, 1.0, 0.0};
        std::vector<std::pair<int32_t, std::pair<int, double>>> all;
        for (int id = 0; id < 3; ++id) {
            for (const Point& p : changes.queues[static_cast<size_t>(id)].points) {
                all.push_back({p.offset, {id, p.value}});
            }
        }
        // The sort must be stable: points of one parameter at the same offset apply in the order
        // given, and the last one wins. In the second case the amount gets 0.0 and then 1.0 at
        // offset 30, so it is 1.0 there, and 0.2 from 31 on.
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t from = 0;
        for (size_t k = 0; from < 256;) {
            // Takes in the points due by now, then runs the model to the next offset. For the
            // first case that gives amount 0.1 for samples 0 to 16, 0.9 for 17 to 99, 0.4 for 100
            // to 254 and 1.0 for 255. The next offset is then greater than from, so each stretch
            // has at least one sample and the loop ends.
            while (k < all.size() && all[k].first <= static_cast<int32_t>(from)) {
                values[all[k].second.first] = all[k].second.second;
                ++k;
            }
            const size_t to =
                k < all.size() ? std::min<size_t>(256, static_cast<size_t>(all[k].first)) : 256;
            modelRun(model, in, expected, from, to, static_cast<float>(values[0]), values[1] >= 0.5,
                     values[2] >= 0.5);
            from = to;
        }
        // Goes through the whole list again, now with the points past the block's end. In the last
        // case they leave the amount at 0.8 and the power off although no sample of this block
        // played so, and the next block must start from there.
        for (const auto& p : all) {
            values[p.second.first] = p.second.second;
        }
        EXPECT(std::memcmp(out.r.data(), expected.r.data(), 256 * sizeof(float)) == 0);
        EXPECT(std::memcmp(out.l.data(), expected.l.data(), 256 * sizeof(float)) == 0);
        for (ParamID id = 0; id < 3; ++id) {
            EXPECT(fx.controller->getParamNormalized(id) == values[id]);
        }
        // The next block goes on at the last values.
        Stereo rest(in.size());
        EXPECT(fx.process(&in.l[256], &in.r[256], &rest.l[256], &rest.r[256], 768) == kResultOk);
        modelRun(model, in, expected, 256, 1024, static_cast<float>(values[0]), values[1] >= 0.5,
                 values[2] >= 0.5);
        EXPECT(std::memcmp(&rest.l[256], &expected.l[256], 768 * sizeof(float)) == 0);
    }
    where.clear();
}

// Blocks of no frames, buffers missing, in place, the flags of silence.
void edgeBlocks() {
    Instance fx;
    Changes changes;
    changes.add(0, {{0, 0.8}});
    // How a host passes on automation while no audio runs. The points must be read and kept even
    // though there is no frame to play and no buffer to write.
    EXPECT(fx.process(nullptr, nullptr, nullptr, nullptr, 0, &changes) == kResultOk);
    EXPECT(changes.allRead() && fx.controller->getParamNormalized(0) == 0.8);

    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    EXPECT(fx.processor->process(data) == kResultOk); // no buses at all
    // A negative frame count is answered like an empty block. The module must not turn it into an
    // unsigned length.
    data.numSamples = -5;
    EXPECT(fx.processor->process(data) == kResultOk);

    // Outputs without inputs are silence.
    Stereo out(64);
    // Filled with 3 so that zeros found afterwards were written by this block, not left from the
    // start.
    std::fill(out.l.begin(), out.l.end(), 3.0f);
    float* outs[2] = {out.l.data(), out.r.data()};
    AudioBusBuffers outBus{2, 0, {outs}};
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &outBus;
    EXPECT(fx.processor->process(data) == kResultOk);
    EXPECT(std::all_of(out.l.begin(), out.l.end(), [](float x) { return x == 0.0f; }));

    // In place, and silence flags that must not outlive the block.
    const Stereo in = noise(4000, 6);
    Stereo io = in;
    Instance inPlace;
    for (size_t done = 0; done < in.size(); done += 500) {
        // Both buses share one set of channel pointers, so an input sample has to be read before
        // the output overwrites it. The input is flagged silent on both channels although it is
        // noise, which the module must find out for itself.
        float* bufs[2] = {&io.l[done], &io.r[done]};
        AudioBusBuffers inB{2, 3, {bufs}}, outB{2, 3, {bufs}};
        EXPECT(inPlace.processBuses(&inB, &outB, 500) == kResultOk);
        EXPECT(outB.silenceFlags == 0);
    }
    EXPECT(sameBits(io, modelled(in, 0.5f)));

    // A fresh start is silent: nothing of before sounds after it.
    Instance again;
    play(again, noise(500, 7), {500});
    // Going inactive and active again is what clears the history. Without that, echoes of the 500
    // noise samples would sound in the zeros that follow.
    EXPECT(again.component->setActive(0) == kResultOk);
    EXPECT(again.component->setActive(1) == kResultOk);
    const Stereo zeros(200);
    EXPECT(sameBits(play(again, zeros, {200}), zeros));
}

// The host's calls in legal, repeated and wrong orders: each is answered, and
// a fresh start after them plays as a new instance.
void callOrders() {
    enum Op { init, term, setup, on, off, start, stop, run };
    const struct {
        const char* name;
        std::vector<Op> ops;
        bool allOk;
    } cases[] = {
        {"valid", {setup, on, start, run, stop, off}, true},
        {"repeated", {setup, setup, on, on, start, start, run, stop, stop, off, off}, true},
        {"restarted", {setup, on, start, run, stop, off, setup, on, start, run}, true},
        {"processing first", {start, setup, on, run}, false},
        {"process before all", {run, setup, on, run}, false},
        {"process inactive", {setup, run, stop, run}, false},
        {"setup while active", {on, start, setup, run, off}, false},
        {"off before on", {off, stop, run}, false},
        {"terminate and again", {term, init, setup, on, run, term, term}, false},
        {"initialize twice", {init, init, setup, on, start, run, stop, off}, false},
    };
    const Stereo in = noise(700, 8);
    for (const auto& c : cases) {
        where = c.name;
        Instance fx(false);
        Stereo out(in.size());
        bool allOk = true;
        for (Op op : c.ops) {
            tresult r = kResultOk;
            switch (op) {
            case init:
                r = fx.component->initialize(nullptr);
                break;
            case term:
                r = fx.component->terminate();
                break;
            case setup:
                r = fx.setup(44100.0);
                break;
            case on:
                r = fx.component->setActive(1);
                break;
            case off:
                r = fx.component->setActive(0);
                break;
            case start:
                r = fx.processor->setProcessing(1);
                break;
            case stop:
                r = fx.processor->setProcessing(0);
                break;
            case run:
                r = fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 700);
                break;
            }
            allOk = allOk && r == kResultOk;
        }
        // An implication: where the table says so, every call must have succeeded. For the other
        // orders the results are free, and what counts is that the module returns from each call
        // and recovers below.
        EXPECT(allOk || !c.allOk);
        // Brings the instance to a known state whatever the case left behind. There is no
        // initialize here, so an instance whose case ended in terminate must still set up,
        // activate and play, and setProcessing is not called either.
        fx.component->setActive(0);
        fx.setup(48000.0);
        EXPECT(fx.component->setActive(1) == kResultOk);
        EXPECT(sameBits(play(fx, in, {256}), modelled(in, 0.5f)));
    }
    where.clear();
}

void state() {
    // Set on the controller and saved before any block: the set values are saved.
    Instance a(false);
    // Two values away from the defaults of 0.5 and on, so a save that wrote the defaults would not
    // pass the comparisons below.
    EXPECT(a.controller->setParamNormalized(0, 0.8) == kResultOk);
    EXPECT(a.controller->setParamNormalized(1, 0.0) == kResultOk);
    const std::vector<unsigned char> saved = a.state();
    EXPECT(!saved.empty());

    // Into a new instance, by either role; the controller follows the component.
    for (bool asController : {false, true}) {
        where = asController ? "into the controller" : "into the component";
        Instance b;
        // A new stream for each load, because reading moves its position and a second load would
        // find it at the end.
        Stream s(saved);
        EXPECT((asController ? b.controller->setComponentState(&s) : b.component->setState(&s)) ==
               kResultOk);
        EXPECT(b.controller->getParamNormalized(0) == 0.8);
        EXPECT(b.controller->getParamNormalized(1) == 0.0);
        EXPECT(b.controller->getParamNormalized(2) == 0.0);
        EXPECT(b.state() == saved);
        const Stereo in = noise(500, 9);
        EXPECT(sameBits(play(b, in, {500}), modelled(in, 0.8f, false)));
    }
    // The controller's own save is the same chunk.
    Stream own;
    EXPECT(a.controller->getState(&own) == kResultOk && own.bytes == saved);

    // A session saved by the first release, as literal bytes: "Thdm", version
    // 1, the amount 0.75 as a little-endian double, power off, bypass on. It
    // loads in every later release, whole or handed over a few bytes a read,
    // and is saved again as the same bytes while no field is new.
    const std::vector<unsigned char> firstRelease = {
        'T', 'h', 'd', 'm', 1, 0, 0,    0,    // tag, version 1
        0,   0,   0,   0,   0, 0, 0xE8, 0x3F, // 0.75
        0,   1,                               // power off, bypass on
    };
    // From one byte a read to all 18 at once. A read that returns less than was asked for is not
    // the end of the chunk, so the loader has to go on reading until it has the whole or gets
    // nothing more.
    for (size_t most = 1; most <= firstRelease.size(); ++most) {
        where = "the first release's chunk, " + std::to_string(most) + " bytes a read";
        Instance b;
        Stream s(firstRelease, most);
        EXPECT(b.component->setState(&s) == kResultOk);
        EXPECT(b.controller->getParamNormalized(0) == 0.75);
        EXPECT(b.controller->getParamNormalized(1) == 0.0);
        EXPECT(b.controller->getParamNormalized(2) == 1.0);
        EXPECT(b.state() == firstRelease);
    }
    where.clear();

    // Refused, with nothing changed.
    const size_t amountAt = 8;
    // Changes one byte of a good chunk, so each refusal is due to that one field. The positions
    // follow the layout: tag at 0, version at 4, amount at 8 to 15, power at 16, bypass at 17.
    auto with = [&](size_t at, unsigned char byte) {
        std::vector<unsigned char> v = saved;
        v[at] = byte;
        return v;
    };
    std::vector<unsigned char> longer = saved;
    longer.push_back(0);
    std::vector<unsigned char> nanAmount = saved;
    const double nan = std::nan("");
    std::memcpy(&nanAmount[amountAt], &nan, 8);
    std::vector<unsigned char> bigAmount = saved;
    const double two = 2.0;
    std::memcpy(&bigAmount[amountAt], &two, 8);
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } refused[] = {
        {"empty", {}},
        {"short", std::vector<unsigned char>(saved.begin(), saved.end() - 1)},
        {"long", longer},
        {"foreign tag", with(0, 'X')},
        {"next version", with(4, 2)},
        {"amount NaN", nanAmount},
        {"amount 2", bigAmount},
        {"power 2", with(16, 2)},
        {"bypass 255", with(17, 255)},
        {"foreign", std::vector<unsigned char>(18, 0xA5)},
    };
    Instance c(false);
    // Neither the default 0.5 nor the 0.8 in the saved chunk. A loader that stored fields while
    // reading, and then met a bad one, would leave 0.8 behind and be caught by the comparison with
    // before.
    c.controller->setParamNormalized(0, 0.25);
    const std::vector<unsigned char> before = c.state();
    for (const auto& r : refused) {
        where = r.name;
        // Two streams over the same bytes, one for each role, since the first attempt may have
        // read its stream to the end.
        Stream s(r.bytes), t(r.bytes);
        EXPECT(c.component->setState(&s) != kResultOk);
        EXPECT(c.controller->setComponentState(&t) != kResultOk);
        EXPECT(c.state() == before);
    }
    where.clear();
    EXPECT(c.component->setState(nullptr) != kResultOk &&
           c.component->getState(nullptr) != kResultOk);
}

// Two instances in one process keep apart: in turns, and on two threads at once.
void instancesApart() {
    const Stereo inA = noise(30000, 10), inB = noise(30000, 11);
    const Stereo wantA = modelled(inA, 0.2f), wantB = modelled(inB, 0.9f);
    {
        Instance a, b;
        setValue(a, 0, 0.2);
        setValue(b, 0, 0.9);
        Stereo outA(inA.size()), outB(inB.size());
        // The blocks alternate between the instances 100 times, so any history or value kept for
        // the module as a whole would mix the two signals at once.
        for (size_t done = 0; done < inA.size(); done += 300) {
            a.process(&inA.l[done], &inA.r[done], &outA.l[done], &outA.r[done], 300);
            b.process(&inB.l[done], &inB.r[done], &outB.l[done], &outB.r[done], 300);
        }
        EXPECT(sameBits(outA, wantA) && sameBits(outB, wantB));
    }
    Instance a, b;
    setValue(a, 0, 0.2);
    setValue(b, 0, 0.9);
    Stereo outA, outB;
    // Here play counts its assertions from both threads, which the counters must bear. The results
    // are read after both joins. Different block sizes keep the two threads from running in step.
    std::thread ta([&] { outA = play(a, inA, {64, 100}); });
    std::thread tb([&] { outB = play(b, inB, {128, 7}); });
    ta.join();
    tb.join();
    EXPECT(sameBits(outA, wantA) && sameBits(outB, wantB));
}

// Whatever mode the host's audio thread leaves the SSE unit in (flush to
// zero, another rounding, exceptions unmasked), process gives the same bits
// and hands the mode back as it was. A subnormal value among the points
// raises nothing the host unmasked.
void floatModes() {
    const Stereo in = noise(2000, 14);
    Changes changes;
    changes.add(0, {{0, 0.7}, {500, 0.123456789}, {700, 1e-310}, {800, 0.25}});
    changes.add(1, {{900, 0.0}, {1000, 1.0}});
    changes.add(2, {{1500, 1.0}});
    Stereo expected;
    {
        Instance fx;
        expected = Stereo(in.size());
        // The reference here is the module's own output in the mode the checker runs in. The other
        // checks tie that output to the model; this one asks that it not depend on the mode.
        EXPECT(fx.process(in.l.data(), in.r.data(), expected.l.data(), expected.r.data(), 2000,
                          &changes) == kResultOk);
    }
    const unsigned modes[] = {
        0x9FC0, // flush to zero, denormals are zero
        0x3F80, // round down
        0x5F80, // round up
        0x7F80, // round toward zero
        0x0000, // every exception unmasked
        0x1FBF, // every exception flag already set
    };
    for (unsigned mode : modes) {
        char name[16];
        std::snprintf(name, sizeof name, "mode 0x%04x", mode);
        where = name;
        Instance fx;
        Stereo out(in.size());
        // Only the call to process runs in the foreign mode. The checker's own mode is put back
        // before anything is compared or printed, so that this code is not itself affected by an
        // unmasked exception or another rounding.
        const unsigned before = _mm_getcsr();
        _mm_setcsr(mode);
        const tresult r =
            fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 2000, &changes);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(before);
        // Equality takes in the exception flags as well as the control bits: process may not leave
        // a flag raised that was clear before, nor clear one that was set. With mode 0x0000 an
        // exception raised inside process would trap instead of returning.
        EXPECT(r == kResultOk && after == mode);
        EXPECT(sameBits(out, expected));
    }
    where.clear();
}

// What a host of the SDK version the class declares requires: from 3.7 on,
// the process context's requirements (none: the effect reads no transport),
// asked of any role.
void mandatoryInterfaces() {
    PClassInfo2 info;
    EXPECT(static_cast<IPluginFactory2*>(factory)->getClassInfo2(0, &info) == kResultOk);
    int major = 0, minor = 0;
    EXPECT(std::sscanf(info.sdkVersion, "VST %d.%d", &major, &minor) == 2);
    EXPECT(major == 3);
    // The numbers come from the module's own text, so "VST 3.7.1" gives 3 and 7 and goes on, while
    // a class declaring an older minor version does not owe the interface and the check ends here.
    if (minor < 7) {
        return;
    }
    Instance fx(false);
    for (FUnknown* role :
         std::initializer_list<FUnknown*>{fx.component, fx.processor, fx.controller}) {
        void* obj = nullptr;
        EXPECT(role->queryInterface(kIProcessContextRequirementsIid.bytes, &obj) == kResultOk);
        if (obj != nullptr) {
            auto* requirements = static_cast<IProcessContextRequirements*>(obj);
            EXPECT(requirements->getProcessContextRequirements() == 0);
            requirements->release();
        }
    }
}

// The output's silence flags: set exactly when the input is flagged silent
// and what comes out is zeros, cleared otherwise; the audio is the model's
// either way.
void silenceFlags() {
    const Stereo zeros(2048), loud = noise(2048, 15);
    const struct {
        const char* name;
        // References rather than copies, so that a case can be recognized by the address of its
        // signal: the test for echoes after sound below compares before with loud that way.
        const Stereo& before; // played unflagged first
        const Stereo& in;
        uint64_t inFlags;
        ParamID param;
        double value;
        bool eventuallySilent; // some block of `in` comes out flagged
    } cases[] = {
        {"silence from the start", zeros, zeros, 3, 0, 0.5, true},
        {"echoes dying away", loud, zeros, 3, 0, 1.0, true},
        {"silence not flagged", zeros, zeros, 0, 0, 0.5, false},
        {"one channel flagged", loud, zeros, 1, 0, 0.5, false},
        {"flagged but not silent", zeros, loud, 3, 0, 0.5, false},
        {"every flag set", loud, zeros, ~uint64_t{0}, 0, 0.3, true},
        {"power off", loud, zeros, 3, 1, 0.0, true},
        {"bypass", loud, zeros, 3, 2, 1.0, true},
    };
    for (const auto& c : cases) {
        where = c.name;
        Instance fx;
        setValue(fx, c.param, c.value);
        reference::Model model;
        // Each case sets one parameter. If it is the amount, its value is the model's amount;
        // otherwise the default 0.5 holds. The next line can go by the parameter alone, because
        // the power case sets 0 and the bypass case sets 1.
        const float amount = c.param == 0 ? static_cast<float>(c.value) : 0.5f;
        const bool power = c.param != 1, bypass = c.param == 2;
        Stereo out(c.before.size()), want(c.before.size());
        EXPECT(fx.process(c.before.l.data(), c.before.r.data(), out.l.data(), out.r.data(), 512) ==
               kResultOk);
        modelRun(model, c.before, want, 0, 512, amount, power, bypass);
        bool first = true, flagged = false, same = true, right = true;
        for (size_t done = 0; done < 512; done += 32) {
            float* ins[2] = {const_cast<float*>(&c.in.l[done]), const_cast<float*>(&c.in.r[done])};
            float* outs[2] = {&out.l[done], &out.r[done]};
            // The output flags arrive all set, so a module that does not write them fails the
            // cases where they should be clear.
            AudioBusBuffers inBus{2, c.inFlags, {ins}}, outBus{2, ~uint64_t{0}, {outs}};
            EXPECT(fx.processBuses(&inBus, &outBus, 32) == kResultOk);
            modelRun(model, c.in, want, done, done + 32, amount, power, bypass);
            // Each channel its own flag: the sides' echoes end apart.
            auto zero = [&](const std::vector<float>& x, uint64_t bit) -> uint64_t {
                return std::all_of(&x[done], &x[done] + 32, [](float v) { return v == 0.0f; }) ? bit
                                                                                               : 0;
            };
            // Only the bits of the two channels count: with every bit set, & 3 still gives 3 and
            // the input is silent, while one flagged channel gives 1 and it is not.
            const bool inputSilent = (c.inFlags & 3) == 3;
            // The expected flags come from the model's output, so they are right whatever the
            // module played: bit 1 for a left side of zeros, bit 2 for the right, and none at all
            // when the input was not flagged on both channels.
            right = right &&
                    outBus.silenceFlags == (inputSilent ? zero(want.l, 1) | zero(want.r, 2) : 0);
            same = same && std::memcmp(&out.l[done], &want.l[done], 32 * sizeof(float)) == 0 &&
                   std::memcmp(&out.r[done], &want.r[done], 32 * sizeof(float)) == 0;
            // Right after sound, the echoes still sound.
            EXPECT(!(first && &c.before == &loud && c.param == 0) || outBus.silenceFlags == 0);
            flagged = flagged || outBus.silenceFlags != 0;
            first = false;
        }
        EXPECT(right);
        EXPECT(same);
        // Keeps the table honest: a case meant to reach silence must do so within its 16 blocks of
        // 32 samples. The tail of 51 samples that buses expects ends inside the second of them.
        EXPECT(flagged == c.eventuallySilent);
    }

    // No input bus: the output is silence, and said so.
    Instance fx;
    Stereo out = noise(64, 16);
    float* outs[2] = {out.l.data(), out.r.data()};
    AudioBusBuffers outBus{2, 0, {outs}};
    EXPECT(fx.processBuses(nullptr, &outBus, 64) == kResultOk && outBus.silenceFlags == 3);
    where.clear();
}

// A host's counts that claim more than it gives (INT_MAX queues, INT_MAX
// points) are read only to the first read that fails.
class LyingQueue final : public HostObject<IParamValueQueue> {
  public:
    LyingQueue(ParamID param, std::vector<vst3_host::Point> list) : id(param), points(list) {}
    ParamID getParameterId() override { return id; }
    int32_t getPointCount() override { return std::numeric_limits<int32_t>::max(); }
    tresult getPoint(int32_t index, int32_t& offset, ParamValue& value) override {
        // Counts the refused read too, so a reader that stops at the first failure leaves exactly
        // one more than the number of points.
        ++reads;
        if (index < 0 || index >= static_cast<int32_t>(points.size())) {
            return kInvalidArgument;
        }
        offset = points[static_cast<size_t>(index)].offset;
        value = points[static_cast<size_t>(index)].value;
        return kResultOk;
    }
    tresult addPoint(int32_t, ParamValue, int32_t&) override { return kResultFalse; }
    ParamID id;
    std::vector<vst3_host::Point> points;
    int reads = 0;
};

class LyingChanges final : public HostObject<IParameterChanges> {
  public:
    int32_t getParameterCount() override { return std::numeric_limits<int32_t>::max(); }
    IParamValueQueue* getParameterData(int32_t index) override {
        ++reads;
        return index >= 0 && index < static_cast<int32_t>(queues.size())
                   ? queues[static_cast<size_t>(index)]
                   : nullptr;
    }
    IParamValueQueue* addParameterData(const ParamID&, int32_t&) override { return nullptr; }
    // Borrowed pointers: the queues are locals of lyingCounts and have to outlive the block that
    // reads them.
    std::vector<LyingQueue*> queues;
    int reads = 0;
};

void lyingCounts() {
    LyingQueue amount(0, {{0, 0.2}, {100, 0.9}}), power(1, {{200, 0.0}});
    LyingChanges changes;
    changes.queues = {&amount, &power};
    Instance lied;
    const Stereo in = noise(256, 17);
    Stereo out(256);
    EXPECT(lied.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 256, &changes) ==
           kResultOk);
    // Two queues and then one null make 3 reads. The amount has two points and one refusal, which
    // makes 3; the power has one and one, which makes 2. A reader that trusted the count would go
    // on for 2147483647 rounds.
    EXPECT(changes.reads == 3);
    EXPECT(amount.reads == 3 && power.reads == 2);
    EXPECT(lied.controller->getParamNormalized(0) == 0.9);
    EXPECT(lied.controller->getParamNormalized(1) == 0.0);
    reference::Model model;
    Stereo want(256);
    // The stretches the points describe: amount 0.2 up to 100, then 0.9, and from 200 the same
    // amount with the power off.
    modelRun(model, in, want, 0, 100, 0.2f, true, false);
    modelRun(model, in, want, 100, 200, 0.9f, true, false);
    modelRun(model, in, want, 200, 256, 0.9f, false, false);
    EXPECT(sameBits(out, want));
}

// A handler that keeps what the plug-in tells the host.
class RecordingHandler final : public HostObject<IComponentHandler> {
  public:
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32_t flags) override {
        // Only restarts are kept, since programs asks whether the controller called back during a
        // program change; the edit calls are accepted and dropped.
        restarts.push_back(flags);
        return kResultOk;
    }
    std::vector<int32_t> restarts;
};

// The output changes of a block, as a host collects them.
class OutputChanges final : public HostObject<IParameterChanges> {
  public:
    class Queue final : public HostObject<IParamValueQueue> {
      public:
        ParamID getParameterId() override { return id; }
        int32_t getPointCount() override { return static_cast<int32_t>(points.size()); }
        tresult getPoint(int32_t, int32_t&, ParamValue&) override { return kResultFalse; }
        tresult addPoint(int32_t offset, ParamValue value, int32_t& index) override {
            // Appends without sorting or merging, so the points stay as the module sent them and
            // programs can count them.
            index = static_cast<int32_t>(points.size());
            points.push_back({offset, value});
            return kResultOk;
        }
        ParamID id = 0;
        std::vector<vst3_host::Point> points;
    };
    int32_t getParameterCount() override { return static_cast<int32_t>(queues.size()); }
    IParamValueQueue* getParameterData(int32_t index) override {
        return &queues[static_cast<size_t>(index)];
    }
    IParamValueQueue* addParameterData(const ParamID& id, int32_t& index) override {
        index = static_cast<int32_t>(queues.size());
        queues.emplace_back();
        queues.back().id = id;
        return &queues.back();
    }
    // A deque because addParameterData hands out the address of a queue that the module may still
    // hold when it adds the next one. Adding at the end of a deque leaves earlier elements in
    // place, where a vector could move them.
    std::deque<Queue> queues;
};

// The factory presets, as one program list of the root unit, in order of
// amount; a program change (the host's call, or a point in a block) sets the
// preset's values, power on, as an edit would: they play, save and read back
// at once, and a block tells the host of them in its output changes.
void programs() {
    Instance fx(false);
    void* obj = nullptr;
    EXPECT(fx.controller->queryInterface(kIUnitInfoIid.bytes, &obj) == kResultOk && obj);
    if (obj == nullptr) {
        return;
    }
    auto* units = static_cast<IUnitInfo*>(obj);
    void* again = nullptr;
    // The unit interface must be the same object whether it is reached from the controller or from
    // the component, so both see the same programs.
    EXPECT(fx.component->queryInterface(kIUnitInfoIid.bytes, &again) == kResultOk && again == obj);
    static_cast<FUnknown*>(again)->release();

    EXPECT(units->getUnitCount() == 1);
    UnitInfo unit{};
    EXPECT(units->getUnitInfo(0, unit) == kResultOk);
    EXPECT(unit.id == kRootUnitId && unit.parentUnitId == kNoParentUnitId);
    EXPECT(unit.programListId != kNoProgramListId);
    EXPECT(units->getUnitInfo(1, unit) != kResultOk && units->getUnitInfo(-1, unit) != kResultOk);
    EXPECT(units->getProgramListCount() == 1);
    ProgramListInfo list{};
    EXPECT(units->getProgramListInfo(0, list) == kResultOk);
    EXPECT(list.id == unit.programListId && list.programCount == 3 && list.name[0] != 0);
    EXPECT(units->getProgramListInfo(1, list) != kResultOk);
    EXPECT(units->getSelectedUnit() == kRootUnitId && units->selectUnit(kRootUnitId) == kResultOk);
    UnitID busUnit = -5;
    EXPECT(units->getUnitByBus(kAudio, kInput, 0, 0, busUnit) == kResultOk && busUnit == 0);

    const struct {
        const char* name;
        double amount;
    } presets[] = {{"Subtle width", 0.25}, {"Wide doubling", 0.6f}, {"Full effect", 1.0}};
    String128 text;
    for (int32_t k = 0; k < 3; ++k) {
        where = presets[k].name;
        EXPECT(units->getProgramName(list.id, k, text) == kResultOk);
        EXPECT(narrow(text) == presets[k].name);
        // Three programs are two steps apart from end to end, so program k lies at k / 2: 0, 0.5
        // and 1. The name, the text conversion and the plain value must agree on that mapping.
        const double normalized = k / 2.0;
        EXPECT(fx.controller->getParamStringByValue(1000, normalized, text) == kResultOk);
        EXPECT(narrow(text) == presets[k].name);
        double back = -1.0;
        EXPECT(fx.controller->getParamValueByString(1000, text, back) == kResultOk &&
               back == normalized);
        EXPECT(fx.controller->normalizedParamToPlain(1000, normalized) == k);
        EXPECT(fx.controller->plainParamToNormalized(1000, k) == normalized);
        EXPECT(k > 0 || presets[k].amount < presets[k + 1].amount);
    }
    for (int32_t bad : {-1, 3}) {
        EXPECT(units->getProgramName(list.id, bad, text) != kResultOk);
    }
    EXPECT(units->getProgramName(list.id + 1, 0, text) != kResultOk);
    units->release();

    // Chosen by the host's call: the values hold at once, without a block.
    for (int32_t k = 0; k < 3; ++k) {
        where = presets[k].name;
        Instance chosen(false);
        RecordingHandler handler;
        EXPECT(chosen.controller->setComponentHandler(&handler) == kResultOk);
        // Turned off first, so that finding the power on afterwards shows that the program change
        // set it. With the default left in place the test would pass either way.
        EXPECT(chosen.controller->setParamNormalized(1, 0.0) == kResultOk);
        EXPECT(chosen.controller->setParamNormalized(1000, k / 2.0) == kResultOk);
        EXPECT(chosen.controller->getParamNormalized(1000) == k / 2.0);
        EXPECT(chosen.controller->getParamNormalized(0) == presets[k].amount);
        EXPECT(chosen.controller->getParamNormalized(1) == 1.0);
        // Not from inside the host's own call (Ardour 7.3 waits on itself there).
        EXPECT(handler.restarts.empty());
        // Loads the saved state into another instance and plays it, so the preset's values have to
        // be in the chunk itself and not just in what the controller reports.
        Instance loaded;
        Stream saved(chosen.state());
        EXPECT(loaded.component->setState(&saved) == kResultOk);
        EXPECT(loaded.controller->getParamNormalized(0) == presets[k].amount);
        const Stereo in = noise(300, 18);
        EXPECT(
            sameBits(play(loaded, in, {300}), modelled(in, static_cast<float>(presets[k].amount))));
        // The handler is declared after the instance and is destroyed first, so the controller has
        // to let go of it before the end of the round.
        chosen.controller->setComponentHandler(nullptr);
    }

    // Chosen by a point in a block: from its offset.
    where = "a point";
    Instance pointed;
    Changes changes;
    // ID 3 is no program change: nothing of it plays.
    changes.add(1, {{0, 0.0}}).add(1000, {{100, 1.0}}).add(3, {{50, 0.0}});
    const Stereo in = noise(256, 19);
    Stereo out(256);
    float* ins[2] = {const_cast<float*>(in.l.data()), const_cast<float*>(in.r.data())};
    float* outs[2] = {out.l.data(), out.r.data()};
    AudioBusBuffers inBus{2, 0, {ins}}, outBus{2, 0, {outs}};
    ProcessData d{};
    d.symbolicSampleSize = kSample32;
    d.numSamples = 256;
    d.numInputs = d.numOutputs = 1;
    d.inputs = &inBus;
    d.outputs = &outBus;
    d.inputParameterChanges = &changes;
    OutputChanges told;
    d.outputParameterChanges = &told;
    EXPECT(pointed.processor->process(d) == kResultOk);
    // Two queues, amount and power: those are what the preset changes. The module must not echo
    // back the points the host itself sent for the power and the program.
    EXPECT(told.queues.size() == 2);
    for (const auto& q : told.queues) {
        EXPECT(q.points.size() == 1 && q.points[0].offset == 100);
        EXPECT((q.id == 0 && q.points[0].value == 1.0) || (q.id == 1 && q.points[0].value == 1.0));
    }
    reference::Model model;
    Stereo want(256);
    // Up to the program change the power is off from the point at 0 and the amount is at its
    // default; from 100 on the third preset plays, with the amount at 1.0 and the power on. If the
    // point of ID 3 had any effect, it would show from 50.
    modelRun(model, in, want, 0, 100, 0.5f, false, false);
    modelRun(model, in, want, 100, 256, 1.0f, true, false);
    EXPECT(sameBits(out, want));
    EXPECT(pointed.controller->getParamNormalized(1000) == 1.0);
    where.clear();
}

#ifdef THUDMORE_CALL_COUNTER
// process allocates nothing and takes no lock, points and bypass included.
void realTime() {
    Instance fx;
    const Stereo in = noise(2048, 12);
    Stereo out(in.size());
    Changes changes;
    changes.add(0, {{0, 0.3}, {100, 0.9}}).add(1, {{300, 0.0}}).add(2, {{500, 1.0}});
    // The buffers and the changes are made before the count begins, so only what process does is
    // counted. The first block goes through points for all three parameters; the second runs on
    // with the values they left, power off and bypass on.
    const callcount::Tally t = callcount::during([&] {
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 2048, &changes);
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 2048);
    });
    EXPECT(changes.allRead());
    EXPECT(t.none());
    if (!t.none()) {
        std::fprintf(stderr, "    %s\n", t.describe().c_str());
    }
}
#endif

struct Check {
    const char* name;
    void (*run)();
};

// Run in this order by main. The factory's entry must stay ahead of the entries that create
// instances, because it fills classId.
const Check kChecks[] = {
    {"interface IDs match their text form", interfaceIds},
    {"factory and class info", factoryInfo},
    {"instances and their interfaces", creation},
    {"parameters", parameters},
    {"buses and arrangements", buses},
    {"32-bit only", sampleSizes},
    {"sample rates and block sizes", blockSizes},
    {"amounts, power off, bypass", amounts},
    {"points inside a block", points},
    {"empty, bufferless and in-place blocks", edgeBlocks},
    {"the mandatory interfaces of the declared SDK version", mandatoryInterfaces},
    {"silence flags", silenceFlags},
    {"lying counts read to the first refusal", lyingCounts},
    {"factory presets as a program list", programs},
    {"call orders", callOrders},
    {"floating-point modes", floatModes},
    {"state round trip and refusal", state},
    {"instances apart", instancesApart},
#ifdef THUDMORE_CALL_COUNTER
    {"process is real-time safe", realTime},
#endif
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
#ifdef _WIN32
    HMODULE module = LoadLibraryA(argv[1]);
    auto symbol = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
    using Init = bool (*)();
    auto enter = reinterpret_cast<Init>(module ? symbol("InitDll") : nullptr);
    auto leave = reinterpret_cast<Init>(module ? symbol("ExitDll") : nullptr);
    auto entered = [&] { return enter(); };
#else
    // Resolves all symbols while loading, so a module that needs a function the system lacks fails
    // here with a message and not in the middle of a check. RTLD_LOCAL keeps its symbols from
    // being used by libraries loaded later.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto symbol = [&](const char* name) { return dlsym(module, name); };
    auto enter = reinterpret_cast<bool (*)(void*)>(module ? symbol("ModuleEntry") : nullptr);
    auto leave = reinterpret_cast<bool (*)()>(module ? symbol("ModuleExit") : nullptr);
    // The entry function here takes the module's handle, where the Windows one takes nothing. The
    // lambda hides the difference from the common code below.
    auto entered = [&] { return enter(module); };
#endif
    using GetFactory = IPluginFactory* (*)();
    auto getFactory = reinterpret_cast<GetFactory>(module ? symbol("GetPluginFactory") : nullptr);
    if (module == nullptr || enter == nullptr || leave == nullptr || getFactory == nullptr) {
        std::fprintf(stderr, "%s: cannot load %s with its three exports\n", argv[0], argv[1]);
        return 1;
    }
    int failedChecks = 0;
    const bool entry = entered();
    std::printf("module entry: %s\n", entry ? "ok" : "FAILED");
    factory = getFactory();
    // The exported function must give the same factory each time, as a host may ask more than
    // once.
    if (factory == nullptr || getFactory() != factory) {
        std::fprintf(stderr, "no factory, or not one\n");
        return 1;
    }
    for (const Check& check : kChecks) {
        // A check reports nothing itself: it has failed if the count of failed assertions grew
        // while it ran.
        const int before = failedAssertions;
        check.run();
        const bool ok = failedAssertions == before;
        failedChecks += ok ? 0 : 1;
        std::printf("%s: %s\n", check.name, ok ? "ok" : "FAILED");
        // Flushed after each line, so that if a later check brings the process down, the output
        // still shows how far the run got.
        std::fflush(stdout);
    }
    const bool left = leave();
    std::printf("module exit: %s\n", left ? "ok" : "FAILED");
    std::printf("%zu checks, %d assertions, %d failed\n", std::size(kChecks), assertions.load(),
                failedAssertions.load());
    // The exit code needs all three: the checks, the module's entry and its exit. A failed entry
    // does not stop the run, so its result is carried to here. A wrong command line returns 2
    // instead, to be told from a failing module.
    return failedChecks == 0 && entry && left ? 0 : 1;
}
