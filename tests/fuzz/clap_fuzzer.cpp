// The CLAP edition as a careless or hostile host drives it: any sequence of
// calls on a few instances, with any values (tests/support/clap_sequences.h
// reads the input and checks every call). The plug-in and its entry are
// linked in, so the fuzzer steers by their branches as well as the effect's.
#include "clap.h"
#include "clap_sequences.h"

#include <cstddef>
#include <cstdint>

extern "C" const clap::clap_plugin_entry clap_entry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto* factory = [] {
        clap_entry.init("");
        return static_cast<const clap::clap_plugin_factory*>(
            clap_entry.get_factory(clap::kPluginFactoryId));
    }();
    clap_sequences::Reader in(data, size);
    clap_sequences::ClapSequence(factory).run(in);
    return 0;
}
