// Records from creation to close, and what the module state does meanwhile.
// The asan preset runs this file under LeakSanitizer and AddressSanitizer:
// a record freed twice, or never freed, fails the run.
#include "module_state.h"
#include "plugin.h"
#include "processor.h"
#include "reference_model.h"
#include "vst2.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define THUDMORE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define THUDMORE_TEST_SANITIZED 1
#endif

#ifdef THUDMORE_TEST_SANITIZED
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

// Heap bytes in use. LeakSanitizer misses records that are kept reachable but
// never released, so the cycle test also watches this.
size_t heapInUse() {
#ifdef THUDMORE_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

void processThrough(AEffect* effect, std::vector<float>& in, std::vector<float>& out) {
    float* inputs[2] = {in.data(), in.data()};
    std::vector<float> right(out.size());
    float* outputs[2] = {out.data(), right.data()};
    effect->processReplacing(effect, inputs, outputs, static_cast<int32_t>(in.size()));
}

using Lifecycle = ModuleStateTest;

TEST_F(Lifecycle, CreatingARecordResetsNothing) {
    params[0].store(0.125f);
    effectEnabled.store(false);
    dragging.store(true);
    writePos.store(4242);
    delayBuffer[17].store(-0.5f);
    const ModuleSnapshot before = ModuleSnapshot::take();
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(Lifecycle, CloseResetsDragAndPowerAndKeepsTheRest) {
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f), 1);
    effect->setParameter(effect, 0, 0.3f);
    std::vector<float> in(500, 0.25f), out(500);
    processThrough(effect, in, out);
    dragging.store(true);
    effectEnabled.store(false);
    lastMouseY = 77;
    const ModuleSnapshot before = ModuleSnapshot::take();

    EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);

    ModuleSnapshot expected = before;
    expected.drag = false;
    expected.enabled = true;
    EXPECT_TRUE(ModuleSnapshot::take().sameAs(expected));

    // A new instance carries on with the same amount and ring.
    AEffect* next = VSTPluginMain(nullptr);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->dispatcher(next, effOpen, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(next->getParameter(next, 0), 0.3f);
    EXPECT_TRUE(ModuleSnapshot::take().sameAs(expected));
    next->dispatcher(next, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(Lifecycle, TwoRecordsShareOneState) {
    AEffect* a = VSTPluginMain(nullptr);
    AEffect* b = VSTPluginMain(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    a->dispatcher(a, effOpen, 0, 0, nullptr, 0.0f);
    b->dispatcher(b, effOpen, 0, 0, nullptr, 0.0f);

    a->setParameter(a, 0, 0.5f);
    EXPECT_EQ(b->getParameter(b, 0), 0.5f);

    // An impulse through one record echoes through the other: one ring, one position.
    std::vector<float> in(10, 0.0f), out(10);
    in[0] = 1.0f;
    processThrough(a, in, out);
    std::vector<float> silence(30, 0.0f), echoed(30);
    processThrough(b, silence, echoed);
    const float echo = reference::clip(0.0f, 1.0f, 0.5f);
    for (size_t i = 0; i < echoed.size(); ++i) {
        EXPECT_EQ(echoed[i], i == 24 - 10 ? echo : 0.0f) << "sample " << i;
    }

    // Closing one resets the power state both play through.
    effectEnabled.store(false);
    a->dispatcher(a, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_TRUE(effectEnabled.load());
    EXPECT_EQ(b->getParameter(b, 0), 0.5f);
    b->dispatcher(b, effClose, 0, 0, nullptr, 0.0f);
}

// A host may go on calling through a record it has closed: closed records
// are kept, readable and whole, on purpose (threads_test.cpp calls through one
// while it is handed out again), so these calls read the closed record's own
// entries, which AddressSanitizer would report if it had been freed. Records
// the plug-in never made have no entries: the functions are called directly.
TEST_F(Lifecycle, ClosedAndForeignRecordsAreHarmless) {
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    ASSERT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);

    AEffect* closed = effect;
    EXPECT_EQ(closed->dispatcher(closed, effClose, 0, 0, nullptr, 0.0f), 1);
    char name[16] = {};
    EXPECT_EQ(closed->dispatcher(closed, effGetEffectName, 0, 0, name, 0.0f), 1);
    EXPECT_STREQ(name, "Thudmore");
    closed->setParameter(closed, 0, 0.625f);
    EXPECT_EQ(closed->getParameter(closed, 0), 0.625f);
    float in[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float outL[4], outR[4];
    float* inputs[2] = {in, in};
    float* outputs[2] = {outL, outR};
    closed->processReplacing(closed, inputs, outputs, 4);
    EXPECT_EQ(outL[0], reference::clip(1.0f, 0.0f, 0.625f));

    // Records the plug-in never made, and none at all, are not freed.
    AEffect foreign{};
    EXPECT_EQ(dispatcher(&foreign, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(dispatcher(nullptr, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(dispatcher(nullptr, effOpen, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(dispatcher(nullptr, effClose, 0, 0, nullptr, 0.0f), 1);
}

// An open through a host's own copy of a record, through a closed one or
// through none counts as open until the close through it: that close resets
// the drag and the power, a second changes nothing, and a closed record is
// not handed out again while it counts.
TEST_F(Lifecycle, AnOpenThroughARecordNotOpenCountsUntilItsClose) {
    AEffect* closed = VSTPluginMain(nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(dispatcher(closed, effClose, 0, 0, nullptr, 0.0f), 1);
    AEffect copy = *closed;
    for (AEffect* record : {&copy, closed, static_cast<AEffect*>(nullptr)}) {
        ASSERT_EQ(dispatcher(record, effOpen, 0, 0, nullptr, 0.0f), 1);
        AEffect* other = VSTPluginMain(nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, record);
        dragging.store(true);
        effectEnabled.store(false);
        EXPECT_EQ(dispatcher(record, effClose, 0, 0, nullptr, 0.0f), 1);
        EXPECT_FALSE(dragging.load());
        EXPECT_TRUE(effectEnabled.load());
        effectEnabled.store(false);
        EXPECT_EQ(dispatcher(record, effClose, 0, 0, nullptr, 0.0f), 1);
        EXPECT_FALSE(effectEnabled.load());
        effectEnabled.store(true);
        EXPECT_EQ(dispatcher(other, effClose, 0, 0, nullptr, 0.0f), 1);
    }
}

// A host's stale or stray close, while an instance is still open mid-drag
// with the power off, leaves every bit of the module state alone; the close of
// the live instance then resets the drag and the power.
TEST_F(Lifecycle, CloseOfARecordThatIsNotOpenChangesNothing) {
    AEffect* open = VSTPluginMain(nullptr);
    AEffect* closed = VSTPluginMain(nullptr);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(open->dispatcher(open, effOpen, 0, 0, nullptr, 0.0f), 1);
    ASSERT_EQ(closed->dispatcher(closed, effClose, 0, 0, nullptr, 0.0f), 1);
    dragging.store(true);
    effectEnabled.store(false);
    lastMouseY = 31;
    const ModuleSnapshot before = ModuleSnapshot::take();

    AEffect foreign{};
    const struct {
        const char* name;
        AEffect* record;
    } stale[] = {{"closed", closed}, {"foreign", &foreign}, {"null", nullptr}};
    for (const auto& c : stale) {
        SCOPED_TRACE(c.name);
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(dispatcher(c.record, effClose, 0, 0, nullptr, 0.0f), 1);
            EXPECT_TRUE(ModuleSnapshot::take().sameAs(before));
        }
    }

    EXPECT_EQ(open->dispatcher(open, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_FALSE(dragging.load());
    EXPECT_TRUE(effectEnabled.load());
}

// Hosts keep their own pointers in a record's spare fields. A record handed
// out again must not carry them over: it is the record a fresh one would be.
TEST_F(Lifecycle, AReissuedRecordDropsWhatTheHostWroteIntoIt) {
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    const AEffect fresh = *effect;
    effect->resvd1 = 0x1234;
    effect->user = effect;
    effect->object = &effect;
    effect->ioRatio = 2.0f;
    std::memset(effect->future, 0x5a, sizeof effect->future);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    AEffect* again = VSTPluginMain(nullptr);
    ASSERT_EQ(again, effect) << "the closed record was not the one reissued";
    EXPECT_EQ(std::memcmp(again, &fresh, sizeof(AEffect)), 0);
    again->dispatcher(again, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(Lifecycle, ManyInstancesComeAndGoWithoutLeaking) {
    const size_t heapBefore = heapInUse();
    for (int i = 0; i < 100000; ++i) {
        AEffect* effect = VSTPluginMain(nullptr);
        ASSERT_NE(effect, nullptr);
        ASSERT_EQ(effect->magic, kEffectMagic);
        ASSERT_EQ(effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f), 1);
        ASSERT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
    }
    // 100000 records kept would be over 19 MB.
    EXPECT_LT(heapInUse(), heapBefore + 1000000);
    // Several open at once, closed in another order than they were made.
    std::vector<AEffect*> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(VSTPluginMain(nullptr));
        ASSERT_NE(open.back(), nullptr);
    }
    for (size_t i = 0; i < open.size(); i += 2) {
        open[i]->dispatcher(open[i], effClose, 0, 0, nullptr, 0.0f);
    }
    for (size_t i = 1; i < open.size(); i += 2) {
        open[i]->dispatcher(open[i], effClose, 0, 0, nullptr, 0.0f);
    }
}

} // namespace
