// The effect itself, for every edition and for the tools that must agree with
// it: no plug-in format, no state of its own but the choice of instruction-set
// path. Each caller owns its memory and passes its controls: the VST 2
// edition's shared ring here, an instance's own history in instance.h.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int32_t kRingLength = 96000;
constexpr float kMonoScale = 0.5f;
constexpr float kLeftDelayPerAmount = 12.0f;
constexpr int32_t kLeftDelayBase = 18;
constexpr float kRightDelayPerAmount = 18.0f;
constexpr int32_t kRightDelayBase = 33;
constexpr float kGainOffset = 0.7f; // the delayed copy's gain is (kGainOffset + a) a
constexpr float kDrive = 1.4f;      // into the clipper
// The longest delay an amount in 0..1 gives: after this many frames of silence
// the last echo has sounded.
constexpr int32_t kLongestDelay = kRightDelayBase + static_cast<int32_t>(kRightDelayPerAmount);
static_assert(kLongestDelay == 51);

// One processor's memory: the ring of past mono sums (kRingLength slots) and
// the slot the next sum goes to. Relaxed atomics, because the VST 2 edition's
// ring is shared by every instance and two may process at once.
struct Ring {
    std::atomic<float>* slots;
    std::atomic<int32_t>* writePos;
};

// One block through `ring` at `amount`, in the default floating-point mode, the
// caller's mode restored after. `power` is read at every frame; while it is
// off a frame's outputs are its mono sum and the ring stands still. Inputs and
// outputs may be the same arrays. Real-time safe: no allocation, lock or
// system call.
void processStereo(const Ring& ring, float amount, const std::atomic<bool>& power, const float* in0,
                   const float* in1, float* out0, float* out1, int32_t sampleFrames);

// Instruction-set paths of the processor; every path gives the same bits.
// SSE2 runs on any x86-64 processor; AVX2 needs AVX2 and FMA.
enum class ProcessorPath { sse2, avx2 };

bool processorPathSupported(ProcessorPath path);

// Selects a path for every instance (tests and benchmarks); false if this
// processor lacks it. Not for the audio thread to call.
bool setProcessorPath(ProcessorPath path);
ProcessorPath processorPath();

// Picks the best supported path, once per module, unless one was set: each
// edition calls it as it starts (VSTPluginMain, LV2's instantiate, the VST 3
// module's entry and its factory's createInstance).
void chooseProcessorPath();
