// Stand-in for the shared per-instance core until it lands in dsp/: the same
// names and shape, over processStereo and a ring of this instance's own.
#pragma once

#include "dsp.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace thudmore {

// process and bypass advance one shared history, so a host can switch between them from block to
// block without a gap in the echoes. One caller at a time: copy_ and heard_ are plain scratch
// memory.
class InstanceCore {
  public:
    InstanceCore() { reset(); }

    void reset() {
        for (std::atomic<float>& slot : slots_) {
            slot.store(0.0f, std::memory_order_relaxed);
        }
        writePos_.store(0, std::memory_order_relaxed);
    }

    void process(float amount, bool power, const float* in0, const float* in1, float* out0,
                 float* out1, int32_t frames) {
        const std::atomic<bool> on{power};
        // NaN fails the comparison and becomes 0; -0.2 also gives 0, and 1.7 gives 1.
        const float held = amount >= 0.0f ? std::min(amount, 1.0f) : 0.0f;
        processStereo(Ring{slots_, &writePos_}, held, on, in0, in1, out0, out1, frames);
    }

    void bypass(bool power, const float* in0, const float* in1, float* out0, float* out1,
                int32_t frames) {
        const std::atomic<bool> on{power};
        // The scratch arrays hold 256 frames, so a block of 600 goes as 256, 256 and 88.
        for (int32_t done = 0; done < frames; done += kChunk) {
            const int32_t n = std::min(frames - done, kChunk);
            const size_t bytes = sizeof(float) * static_cast<size_t>(n);
            // Both inputs are saved before either output is written, so in-place or crossed arrays
            // still pass through unchanged.
            std::memcpy(copy_[0], in0 + done, bytes);
            std::memcpy(copy_[1], in1 + done, bytes);
            // Run only to feed the mono sums to the ring; what lands in heard_ is dropped.
            processStereo(Ring{slots_, &writePos_}, 0.0f, on, copy_[0], copy_[1], heard_[0],
                          heard_[1], n);
            std::memcpy(out0 + done, copy_[0], bytes);
            std::memcpy(out1 + done, copy_[1], bytes);
        }
    }

  private:
    static constexpr int32_t kChunk = 256;
    std::atomic<float> slots_[kRingLength];
    std::atomic<int32_t> writePos_;
    float copy_[2][kChunk];
    float heard_[2][kChunk];
};

} // namespace thudmore
