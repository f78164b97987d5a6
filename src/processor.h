#pragma once

#include "vst2.h"

#include <cstdint>

// Called by the host on its audio thread, once per block. Reads the amount once
// per block and the power state once per sample, without a lock; owns the ring.
void processReplacing(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);

// Instruction-set paths of the processor; every path gives the same bits.
// SSE2 runs on any x86-64 processor; AVX2 needs AVX2 and FMA.
enum class ProcessorPath { sse2, avx2 };

bool processorPathSupported(ProcessorPath path);

// Selects a path for every instance (tests and benchmarks); false if this
// processor lacks it. Not for the audio thread to call.
bool setProcessorPath(ProcessorPath path);
ProcessorPath processorPath();

// Picks the best supported path, once per module; called by VSTPluginMain.
void chooseProcessorPath();
