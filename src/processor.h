// The VST 2 edition's audio entry: the format-free effect (dsp.h) over the
// module-wide state every instance shares.
#pragma once

#include "dsp.h"
#include "vst2.h"

#include <cstdint>

// Called by the host on its audio thread, once per block. Reads the amount once
// per block and the power state once per sample, without a lock; advances the
// ring and its write position, which belong to the module state (plugin.h) and
// are shared by every instance.
void processReplacing(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames);
