// The part of the VST 3 interface this edition uses, declared here from the
// published ABI: the interfaces' vtable order, the interface IDs, the result
// codes and the layout of every struct a host hands over. The tests check
// each struct's size and each ID's bytes against its text form.
#pragma once

#include <cstdint>

namespace vst3 {

using tresult = int32_t;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char*;
using TUID = char[16];
using TBool = uint8_t;
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;
using MediaType = int32_t;
using BusDirection = int32_t;

// Windows hosts speak COM's HRESULTs; elsewhere the codes are small integers.
#ifdef _WIN32
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002L);
// Zero is success in both branches, yet the failure codes differ in sign: the HRESULTs here have
// the top bit set and come out negative after the cast. Compare results with these names; a test
// for a negative value works in one branch only.
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
// One is not an error but a plain "no", and it is nonzero while kResultTrue is zero. Used directly
// as a condition, a tresult therefore reads backwards.
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057L);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001L);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005L);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFL);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000EL);
#else
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
// Unlike kNoInterface above, these failures are positive, so a sign test would take them for
// success.
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif

// An interface or class ID from its four published 32-bit words. On Windows
// the first eight bytes are a GUID's Data1, Data2 and Data3 in little-endian
// order; elsewhere all sixteen bytes follow the words' big-endian order.
struct Uid {
    // Sixteen raw bytes with no terminator. Zero bytes are ordinary content, so string functions
    // cannot copy or compare an ID.
    char bytes[16];
};

// Picks one byte by its bit offset: for 0x22888DDB a shift of 24 gives 0x22 and a shift of 0 gives
// 0xDB. The mask drops the higher bits before the narrowing to char.
constexpr char byteOf(uint32_t word, int shift) {
    return static_cast<char>((word >> shift) & 0xFF);
}

// Being constexpr, this builds the ID constants at compile time, so they need no initialization
// order between source files.
constexpr Uid makeUid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
#ifdef _WIN32
    // The second word holds two 16-bit fields, each reversed on its own, which is why its shifts
    // run 16, 24, 0, 8. For 0x22888DDB, 0x156E45AE the first eight bytes become DB 8D 88 22 6E 15
    // AE 45; the last two words keep their written order.
    return {{byteOf(l1, 0), byteOf(l1, 8), byteOf(l1, 16), byteOf(l1, 24), byteOf(l2, 16),
             byteOf(l2, 24), byteOf(l2, 0), byteOf(l2, 8), byteOf(l3, 24), byteOf(l3, 16),
             byteOf(l3, 8), byteOf(l3, 0), byteOf(l4, 24), byteOf(l4, 16), byteOf(l4, 8),
             byteOf(l4, 0)}};
#else
    // No field is reversed here: 0x22888DDB, 0x156E45AE become 22 88 8D DB 15 6E 45 AE.
    return {{byteOf(l1, 24), byteOf(l1, 16), byteOf(l1, 8), byteOf(l1, 0), byteOf(l2, 24),
             byteOf(l2, 16), byteOf(l2, 8), byteOf(l2, 0), byteOf(l3, 24), byteOf(l3, 16),
             byteOf(l3, 8), byteOf(l3, 0), byteOf(l4, 24), byteOf(l4, 16), byteOf(l4, 8),
             byteOf(l4, 0)}};
#endif
}

// Takes a bare pointer because a TUID parameter decays to one. Up to sixteen bytes are read from
// `a`, so it must be non-null and point to a whole ID.
inline bool sameUid(const char* a, const Uid& b) {
    for (int i = 0; i < 16; ++i) {
        if (a[i] != b.bytes[i]) {
            return false;
        }
    }
    return true;
}

// Windows x64 has a single calling convention, and elsewhere the interfaces
// are plain C++ vtables: no convention is named. No interface has a virtual
// destructor, which would shift every slot after it.
class FUnknown {
  public:
    // A successful answer carries a reference that the caller releases. A class with several of
    // these interfaces as bases has a separate FUnknown in each, at different addresses, so the
    // pointer must be converted to the requested interface before it is stored through the void
    // pointer.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
};
// The same ID as COM's IUnknown. Its first eight bytes are zero, so both byte orders in makeUid
// give the same result.
constexpr Uid kFUnknownIid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

class IPluginBase : public FUnknown {
  public:
    // Slots count on from the base: FUnknown fills 0 to 2, so this is slot 3 and terminate is slot
    // 4. Reordering or inserting a method in any interface makes a host call the wrong function.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};
constexpr Uid kIPluginBaseIid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

// The text fields hold their terminator too, so `vendor` has room for 63 characters. The size is
// 64 + 256 + 128 + 4 = 452 bytes, with no padding.
struct PFactoryInfo {
    enum : int32_t { kUnicode = 1 << 4 };
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct PClassInfo {
    enum : int32_t { kManyInstances = 0x7FFFFFFF };
    TUID cid;
    int32_t cardinality;
    char category[32];
    char name[64];
};

// Begins with PClassInfo's fields at the same offsets, 116 bytes in all, and adds the rest after
// them.
struct PClassInfo2 {
    TUID cid;
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Only the name, vendor and version texts widen to UTF-16; both category fields stay char. Code
// that fills this from PClassInfo2 must convert the former and can copy the latter.
struct PClassInfoW {
    TUID cid;
    int32_t cardinality;
    char category[32];
    char16_t name[64];
    uint32_t classFlags;
    char subCategories[128];
    char16_t vendor[64];
    char16_t version[64];
    char16_t sdkVersion[64];
};

class IPluginFactory : public FUnknown {
  public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32_t countClasses() = 0;
    virtual tresult getClassInfo(int32_t index, PClassInfo* info) = 0;
    // Both IDs are typed as strings but point to raw sixteen-byte IDs, which may contain zeros.
    // Compare them with sameUid, not as text.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};
constexpr Uid kIPluginFactoryIid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

// The factory interfaces form a single chain, each adding slots after its base's. One object with
// the longest vtable can therefore answer for the shorter interfaces as well.
class IPluginFactory2 : public IPluginFactory {
  public:
    virtual tresult getClassInfo2(int32_t index, PClassInfo2* info) = 0;
};
constexpr Uid kIPluginFactory2Iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

class IPluginFactory3 : public IPluginFactory2 {
  public:
    virtual tresult getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};
constexpr Uid kIPluginFactory3Iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

class IBStream : public FUnknown {
  public:
    enum : int32_t { kSeekSet, kSeekCur, kSeekEnd };
    // The count comes back apart from the result code, so a short read can be noticed: asking for
    // 8 bytes may yield 4.
    virtual tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
    virtual tresult seek(int64_t pos, int32_t mode, int64_t* result) = 0;
    virtual tresult tell(int64_t* pos) = 0;
};
constexpr Uid kIBStreamIid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

// Class categories and flags.
constexpr const char* kAudioEffectClass = "Audio Module Class";
constexpr uint32_t kDistributable = 1 << 0;

// Unscoped enums with a fixed type convert to the plain integers in the method signatures. Nothing
// limits a host to the listed values, so an implementation has to handle others.
enum MediaTypes : MediaType { kAudio, kEvent };
enum BusDirections : BusDirection { kInput, kOutput };
enum BusTypes : int32_t { kMain, kAux };
enum IoModes : int32_t { kSimple, kAdvanced, kOfflineProcessing };
enum ProcessModes : int32_t { kRealtime, kPrefetch, kOffline };
enum SymbolicSampleSizes : int32_t { kSample32, kSample64 };

// One bit per speaker, so kStereo is 1 | 2 = 3. Mono has a bit of its own and is not kSpeakerL
// alone.
constexpr SpeakerArrangement kSpeakerL = 1 << 0;
constexpr SpeakerArrangement kSpeakerR = 1 << 1;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
constexpr SpeakerArrangement kMono = 1 << 19;

struct BusInfo {
    enum : uint32_t { kDefaultActive = 1 << 0 };
    MediaType mediaType;
    BusDirection direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32_t busIndex;
    int32_t channel;
};

class IComponent : public IPluginBase {
  public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(int32_t mode) = 0;
    virtual int32_t getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32_t index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};
constexpr Uid kIComponentIid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

// Three 32-bit fields end at byte 12; four bytes of padding put the double at 16, for 24 in all.
struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    int32_t numChannels;
    // One bit per channel, the lowest for channel 0: a value of 3 marks both channels of a stereo
    // bus as silent.
    uint64_t silenceFlags;
    // Nothing in this struct says which member is valid; the symbolicSampleSize agreed for
    // processing does. With kSample32 the samples are floats, and reading them through the other
    // member would misinterpret them.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

class IParamValueQueue : public FUnknown {
  public:
    virtual ParamID getParameterId() = 0;
    virtual int32_t getPointCount() = 0;
    virtual tresult getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) = 0;
};
constexpr Uid kIParamValueQueueIid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

class IParameterChanges : public FUnknown {
  public:
    virtual int32_t getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32_t index) = 0;
    // The reference travels as an address. Taking the ID by value would look equivalent in source
    // but break the binary call.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32_t& index) = 0;
};
constexpr Uid kIParameterChangesIid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

// Events and the transport are never read here: opaque.
class IEventList;
// A forward declaration is enough because ProcessData holds only pointers to these, whose size
// does not depend on the definition.
struct ProcessContext;

// Five 32-bit fields, four bytes of padding and seven 8-byte pointers make 20 + 4 + 56 = 80 bytes.
// `inputs` and `outputs` point to arrays with one entry per bus, counted by numInputs and
// numOutputs.
struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
  public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                                       SpeakerArrangement* outputs, int32_t numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32_t index,
                                      SpeakerArrangement& arrangement) = 0;
    virtual tresult canProcessSampleSize(int32_t symbolicSampleSize) = 0;
    virtual uint32_t getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32_t getTailSamples() = 0;
};
constexpr Uid kIAudioProcessorIid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

struct ParameterInfo {
    // The values are single bits to be combined, and bit 2 is left out: kIsList is 8, not 4.
    enum : int32_t {
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsList = 1 << 3,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Counts the steps between states, not the states: 0 is continuous, 1 is a two-state switch,
    // and n gives n + 1 states.
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};

class IComponentHandler : public FUnknown {
  public:
    // An edit is a bracket for one parameter: beginEdit, any number of performEdit calls, then
    // endEdit. A begin left without its end keeps the host treating the parameter as still held.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32_t flags) = 0;
};
constexpr Uid kIComponentHandlerIid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

class IPlugView;

class IEditController : public IPluginBase {
  public:
    virtual tresult setComponentState(IBStream* state) = 0;
    // IComponent declares setState and getState with the same signatures. A class deriving from
    // both interfaces overrides both pairs with one function each and cannot tell which interface
    // was called.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32_t getParameterCount() = 0;
    virtual tresult getParameterInfo(int32_t index, ParameterInfo& info) = 0;
    // As a parameter String128 is only a pointer, so sizeof on it does not give the buffer's size.
    // Writers must keep to 128 UTF-16 units, terminator included.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                          String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string,
                                          ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;
};
constexpr Uid kIEditControllerIid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

// Asked of the processor by hosts of 3.7 and later; the flags name what of the
// process context it reads.
class IProcessContextRequirements : public FUnknown {
  public:
    virtual uint32_t getProcessContextRequirements() = 0;
};
constexpr Uid kIProcessContextRequirementsIid =
    makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);

// Units and their program lists: how a host finds factory presets.
using UnitID = int32_t;
using ProgramListID = int32_t;
constexpr UnitID kRootUnitId = 0;
// Minus one stands for "none" here and for program lists, since 0 is a real ID, the root unit's.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32_t programCount;
};

class IUnitInfo : public FUnknown {
  public:
    virtual int32_t getUnitCount() = 0;
    virtual tresult getUnitInfo(int32_t unitIndex, UnitInfo& info) = 0;
    virtual int32_t getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32_t listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32_t programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32_t programIndex,
                                   FIDString attributeId, String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32_t programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32_t programIndex,
                                        int16_t midiPitch, String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32_t busIndex,
                                 int32_t channel, UnitID& unitId) = 0;
    // UnitID and ProgramListID are both aliases of int32_t, so this one argument can carry either,
    // and the compiler will not catch a mix-up.
    virtual tresult setUnitProgramData(int32_t listOrUnitId, int32_t programIndex,
                                       IBStream* data) = 0;
};
constexpr Uid kIUnitInfoIid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

// Sizes measured on x86-64 with the published headers.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(sizeof(BusInfo) == 276);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ProcessSetup) == 24);
static_assert(sizeof(AudioBusBuffers) == 24);
// Holds only with 8-byte pointers, so a 32-bit build stops here. These checks compare total sizes
// and would not notice two fields of equal size being swapped.
static_assert(sizeof(ProcessData) == 80);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(sizeof(UnitInfo) == 268);
static_assert(sizeof(ProgramListInfo) == 264);

} // namespace vst3
