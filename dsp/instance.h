// The effect for an edition whose every instance is its own (LV2, VST 3,
// CLAP): plain memory, a history as long as an amount held to 0..1 reaches,
// and the same bits as the VST 2 edition's processStereo for every such
// amount. One thread at a time: the host processes an instance on one thread,
// and resets it only when it is not processing.
#pragma once

#include "default_mode.h"
#include "dsp.h"

#include <cstdint>

namespace thudmore {

class InstanceCore {
  public:
    // The slots the history keeps: more than the longest delay, kLongestDelay.
    static constexpr int32_t kHistoryLength = 64;
    static_assert(kHistoryLength > kLongestDelay);

    InstanceCore() { reset(); }

    // A fresh start: the history silent.
    void reset();

    // One block at `amount` (held to 0..1, NaN as 0) with the power on or off
    // for all of it: with it off the outputs are the mono sum and the history
    // stands still. Inputs and outputs may be the same arrays. Computed in the
    // default floating-point mode, the caller's mode restored after.
    // Real-time safe: no allocation, lock or system call.
    void process(float amount, bool power, const float* in0, const float* in1, float* out0,
                 float* out1, int32_t frames);

    // The host's bypass: the outputs are the untouched inputs, whatever the
    // four arrays share (in place, crossed, one input for both), while the
    // history still hears the mono sum when the power is on, so leaving the
    // bypass is seamless. Real-time safe.
    void bypass(bool power, const float* in0, const float* in1, float* out0, float* out1,
                int32_t frames);

    // The same for a caller that holds the default mode already: no mode
    // change of their own (a second one, nested, costs about 10 ns a call).
    void process(const DefaultMode&, float amount, bool power, const float* in0, const float* in1,
                 float* out0, float* out1, int32_t frames);
    void bypass(const DefaultMode&, bool power, const float* in0, const float* in1, float* out0,
                float* out1, int32_t frames);

  private:
    void processHere(float amount, bool power, const float* in0, const float* in1, float* out0,
                     float* out1, int32_t frames);
    void bypassHere(bool power, const float* in0, const float* in1, float* out0, float* out1,
                    int32_t frames);

    float history_[kHistoryLength];
    int32_t writePos_;
};

} // namespace thudmore
