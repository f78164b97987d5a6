// The VST 3 edition as a careless or hostile host drives it: any sequence of
// calls on a few instances, with any values (tests/support/vst3_sequences.h
// reads the input and checks every call). The object and its factory are
// linked in, so the fuzzer steers by their branches as well as the effect's.
#include "vst3.h"
#include "vst3_sequences.h"

#include <cstddef>
#include <cstdint>

extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace {

// F4C429ED-38FE-4D2F-9514-3549D564FA11, the permanent class ID.
const vst3::Uid kClass = vst3::makeUid(0xF4C429ED, 0x38FE4D2F, 0x95143549, 0xD564FA11);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vst3_sequences::Reader in(data, size);
    vst3_sequences::Vst3Sequence(GetPluginFactory(), kClass.bytes).run(in);
    return 0;
}
