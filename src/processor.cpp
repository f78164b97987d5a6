// The VST 2 edition's processing: the module-wide ring, amount and power, which
// every instance shares, through the effect (dsp/stereo.cpp).
#include "processor.h"

#include "plugin.h"

#include <atomic>

// Called by the host on its audio thread: null buffers are a block with nothing
// to do.
void processReplacing(AEffect* /*effect*/, float** inputs, float** outputs, int32_t sampleFrames) {
    if (inputs == nullptr || outputs == nullptr) {
        return;
    }
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr ||
        outputs[1] == nullptr) {
        return;
    }
    processStereo(Ring{delayBuffer, &writePos}, params[0].load(std::memory_order_relaxed),
                  effectEnabled, inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
}
