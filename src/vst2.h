// The VST 2 effect record and the host commands this plug-in knows by name,
// laid out as the 64-bit interface expects.
#pragma once

#include <cstddef>
#include <cstdint>

// Declared ahead of its definition because the callback types below take a pointer to the record,
// while the record in turn stores those callback types as members.
struct AEffect;

using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                             int32_t sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   int32_t sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);

// The record passes between plug-in and host as raw memory, so member order and widths are the
// contract: adding, moving or resizing one shifts what the other side reads. The callbacks are
// plain function pointers with no object of their own, which is why each takes the record itself
// as its first argument.
struct AEffect {
    // Four bytes, followed by four of padding, since the pointer after it must start on a multiple
    // of 8.
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    // The flags end at byte 60; alignment puts this pointer-sized member at 64, leaving another
    // four-byte gap.
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Fills the record to its full size: 136 + 56 = 192.
    char future[56];
};

// A 32-bit build stops here, as its 4-byte pointers would move every member after the first.
static_assert(sizeof(void*) == 8, "the record layout is the 64-bit one");
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
// The offsets alone would not notice a change in the length of the last member; the total does.
static_assert(sizeof(AEffect) == 192);

// 'VstP', most significant byte first.
constexpr int32_t kEffectMagic = 0x56737450;
// A single bit, 1 << 4, to be combined with or tested against the other bits of the flags member.
constexpr int32_t effFlagsCanReplacing = 0x10;

// Host commands, by the interface's numbering. Handled: effOpen, effClose and
// the three name queries (0, 1, 45, 47, 48); the rest are named so hosts'
// traffic reads clearly in tests.
enum HostCommand : int32_t {
    effOpen = 0,
    effClose = 1,
    // The numbering has gaps, so each value is written out; left to count on from effClose, this
    // one would become 2.
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVstVersion = 58,
};
