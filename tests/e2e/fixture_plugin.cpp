// Broken plug-ins for the host's error paths, one per build definition:
// FIXTURE_NO_ENTRY (a real library without VSTPluginMain), FIXTURE_NULL_RECORD,
// FIXTURE_BAD_MAGIC and FIXTURE_CRASH.
#include "vst2.h"

#ifdef _WIN32
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(FIXTURE_NO_ENTRY)
FIXTURE_EXPORT int fixtureAnswer() {
    return 42;
}
#elif defined(FIXTURE_NULL_RECORD)
FIXTURE_EXPORT AEffect* VSTPluginMain(HostCallback) {
    return nullptr;
}
#elif defined(FIXTURE_BAD_MAGIC)
// The magic written in the wrong byte order, as a careless port might.
FIXTURE_EXPORT AEffect* VSTPluginMain(HostCallback) {
    static AEffect record{};
    record.magic = 0x50747356;
    return &record;
}
#elif defined(FIXTURE_CRASH)
// A write through a null pointer, the fault a broken plug-in raises: the
// pointer is volatile so that the compiler cannot turn it into a trap.
FIXTURE_EXPORT AEffect* VSTPluginMain(HostCallback) {
    static int* volatile nowhere = nullptr;
    *nowhere = 1;
    return nullptr;
}
#else
#error "define one of FIXTURE_NO_ENTRY, FIXTURE_NULL_RECORD, FIXTURE_BAD_MAGIC, FIXTURE_CRASH"
#endif
