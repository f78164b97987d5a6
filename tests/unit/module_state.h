// Test fixture around the module-wide state: every test starts from the values
// of a freshly loaded module and leaves the state as it found it.
// THUDMORE_TEST_PATH=sse2 or avx2 pins the processor's instruction-set path,
// so ctest can run a suite once per path; a path this CPU lacks skips the test.
#pragma once

#include "float_bits.h"
#include "plugin.h"
#include "processor.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct ModuleSnapshot {
    float amount;
    bool enabled;
    bool drag;
    int32_t mouseY;
    int32_t pos;
    std::vector<float> ring;

    static ModuleSnapshot take() {
        ModuleSnapshot s{params[0].load(), effectEnabled.load(), dragging.load(),
                         lastMouseY,       writePos.load(),      std::vector<float>(kRingLength)};
        for (int32_t i = 0; i < kRingLength; ++i) {
            s.ring[i] = delayBuffer[i].load();
        }
        return s;
    }

    void restore() const {
        params[0].store(amount);
        effectEnabled.store(enabled);
        dragging.store(drag);
        lastMouseY = mouseY;
        writePos.store(pos);
        for (int32_t i = 0; i < kRingLength; ++i) {
            delayBuffer[i].store(ring[i]);
        }
    }

    // Bitwise, so NaNs and signed zeros count.
    bool sameAs(const ModuleSnapshot& o) const {
        return bitsEqual(amount, o.amount) && enabled == o.enabled && drag == o.drag &&
               mouseY == o.mouseY && pos == o.pos &&
               std::memcmp(ring.data(), o.ring.data(), ring.size() * sizeof(float)) == 0;
    }

    static bool bitsEqual(float x, float y) { return bitsOf(x) == bitsOf(y); }
};

class ModuleStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* path = std::getenv("THUDMORE_TEST_PATH")) {
            const ProcessorPath p =
                std::string(path) == "avx2" ? ProcessorPath::avx2 : ProcessorPath::sse2;
            if (!setProcessorPath(p)) {
                GTEST_SKIP() << path << " is not supported here";
            }
        }
        saved_ = ModuleSnapshot::take();
        ModuleSnapshot{0.5f, true, false, 0, 0, std::vector<float>(kRingLength, 0.0f)}.restore();
    }
    void TearDown() override { saved_.restore(); }

    // A model that starts where the module state is now.
    static reference::Model modelOfModule() {
        reference::Model model;
        for (int32_t i = 0; i < kRingLength; ++i) {
            model.ring[i] = delayBuffer[i].load();
        }
        model.writePos = writePos.load();
        model.enabled = effectEnabled.load();
        return model;
    }

  private:
    ModuleSnapshot saved_;
};
