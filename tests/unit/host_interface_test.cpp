/*
 * Checks what a host sees through the record that VSTPluginMain returns: its bytes, its name
 * queries, its replies to other opcodes and its parameter entries. The fixture opens a record on
 * top of ModuleStateTest, which first puts the module-wide state at known values, and closes it
 * before that state is restored. Tests call through the record's own entries and compare
 * ModuleSnapshot copies to show that a call changed no shared state. A counting host callback is
 * checked after each close.
 */
#include "module_state.h"
#include "plugin.h"
#include "processor.h"
#include "vst2.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Fills buffers before a call, so that a byte the plug-in wrote shows up as a change.
constexpr unsigned char kGuard = 0xA5;

// Copies the value in the machine's own byte order, with no alignment needed at the offset. The
// caller must keep offset plus the value's size within 192, as nothing checks it.
template <typename T> void put(std::array<unsigned char, 192>& image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Calls the host makes, through the record as a host would.
intptr_t dispatch(AEffect* effect, int32_t opcode, void* ptr = nullptr, int32_t index = 0,
                  intptr_t value = 0, float opt = 0.0f) {
    // The helper takes ptr before index and value so that most calls can leave those out; the
    // record's entry wants index, value, ptr.
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

int hostCalls = 0;
intptr_t countingHost(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    ++hostCalls;
    return 0;
}

class HostInterface : public ModuleStateTest {
  protected:
    // The counter is cleared before VSTPluginMain, so a host call made while the record is being
    // created counts too.
    void SetUp() override {
        ModuleStateTest::SetUp();
        hostCalls = 0;
        effect_ = VSTPluginMain(countingHost);
        ASSERT_NE(effect_, nullptr);
        ASSERT_EQ(dispatch(effect_, effOpen), 1);
    }
    // The close comes before the count check, so that a host call made during effClose is caught.
    // The base restores the state last, because a close resets the drag and the power.
    void TearDown() override {
        dispatch(effect_, effClose);
        EXPECT_EQ(hostCalls, 0) << "the plug-in never calls the host";
        ModuleStateTest::TearDown();
    }
    AEffect* effect_ = nullptr;
};

TEST_F(HostInterface, RecordHoldsExactlyTheDocumentedBytes) {
    // Starts all zero, so every byte not put below must be zero in the record.
    std::array<unsigned char, 192> expected{};
    put<int32_t>(expected, 0, 0x56737450);
    put<int32_t>(expected, 44, 1);
    put<int32_t>(expected, 48, 2);
    put<int32_t>(expected, 52, 2);
    put<int32_t>(expected, 56, 0x10);
    put<int32_t>(expected, 112, 0x51585606);
    put<int32_t>(expected, 116, 1);

    std::array<unsigned char, 192> actual;
    std::memcpy(actual.data(), effect_, actual.size());
    // The entry points are compared as addresses; every other byte, the
    // process and processDoubleReplacing slots among them, must match.
    for (size_t offset : {8, 24, 32, 120}) {
        // Clears only the copy; the record keeps its entries for the address checks below and for
        // the close. Eight bytes per slot assumes 64-bit pointers.
        std::memset(actual.data() + offset, 0, 8);
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(effect_->dispatcher, &dispatcher);
    EXPECT_EQ(effect_->setParameter, &setParameter);
    EXPECT_EQ(effect_->getParameter, &getParameter);
    EXPECT_EQ(effect_->processReplacing, &processReplacing);
}

TEST_F(HostInterface, NameQueriesCopyTheTextAndItsNulOnly) {
    const struct {
        int32_t opcode;
        const char* text;
    } cases[] = {{effGetEffectName, "Thudmore"},
                 {effGetVendorString, "Orvelle"},
                 {effGetProductString, "Thudmore"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode);
        unsigned char buffer[64];
        std::memset(buffer, kGuard, sizeof buffer);
        // The index, value and opt are arbitrary: they must not affect the answer.
        EXPECT_EQ(dispatch(effect_, c.opcode, buffer, 7, 99, 3.0f), 1);
        const size_t length = std::strlen(c.text);
        // The extra byte is the NUL. "Orvelle" has 7 characters, so 8 bytes must match and bytes 8
        // to 63 must still hold the guard.
        EXPECT_EQ(std::memcmp(buffer, c.text, length + 1), 0);
        for (size_t i = length + 1; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], kGuard) << "byte " << i;
        }
        EXPECT_EQ(dispatch(effect_, c.opcode, nullptr), 1);
    }
}

TEST_F(HostInterface, OtherOpcodesAnswerZeroAndTouchNothing) {
    const int32_t opcodes[] = {effGetParamName,
                               effSetSampleRate,
                               effSetBlockSize,
                               effMainsChanged,
                               effEditGetRect,
                               effEditOpen,
                               effSetBypass,
                               effGetVstVersion,
                               2,
                               3,
                               6,
                               19,
                               23,
                               46,
                               49,
                               71,
                               -1,
                               1000,
                               std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()};
    // Each value differs from what the fixture sets, so an opcode that reset the state would show
    // as well.
    params[0].store(0.3f);
    writePos.store(1234);
    delayBuffer[1].store(0.75f);
    dragging.store(true);
    effectEnabled.store(false);
    // Taken once, before the loop, so a change made by one opcode also fails those after it.
    const ModuleSnapshot before = ModuleSnapshot::take();
    for (int32_t opcode : opcodes) {
        SCOPED_TRACE(opcode);
        unsigned char buffer[256];
        std::memset(buffer, kGuard, sizeof buffer);
        EXPECT_EQ(dispatch(effect_, opcode, buffer, 1, 48000, 44100.0f), 0);
        for (size_t i = 0; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], kGuard) << "byte " << i;
        }
        EXPECT_EQ(dispatch(effect_, opcode, nullptr), 0);
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
    }
}

TEST_F(HostInterface, ParameterZeroIsStoredUnchanged) {
    const float values[] = {1.5f,
                            -0.5f,
                            0.0f,
                            -0.0f,
                            1e30f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float v : values) {
        SCOPED_TRACE(v);
        effect_->setParameter(effect_, 0, v);
        // Compared by bits, since a NaN never equals itself and -0.0 equals 0.0.
        EXPECT_TRUE(ModuleSnapshot::bitsEqual(params[0].load(), v));
        EXPECT_TRUE(ModuleSnapshot::bitsEqual(effect_->getParameter(effect_, 0), v));
    }
}

TEST_F(HostInterface, OtherParameterIndexesAreIgnored) {
    // Nonzero, so that an index wrongly read as parameter 0 would return 0.25 instead of the 0.0
    // expected below.
    effect_->setParameter(effect_, 0, 0.25f);
    for (int32_t index : {1, 2, -1, 1000, std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(index);
        const ModuleSnapshot before = ModuleSnapshot::take();
        effect_->setParameter(effect_, index, 0.875f);
        EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
        EXPECT_TRUE(ModuleSnapshot::bitsEqual(effect_->getParameter(effect_, index), 0.0f));
    }
    EXPECT_EQ(effect_->getParameter(effect_, 0), 0.25f);
}

} // namespace
