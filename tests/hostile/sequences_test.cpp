// Host sequences a careful host never sends, against the real DLL: processing
// before effOpen, arguments that must not be followed, a thousand records
// opened and closed in any order, and allocations that fail.
#include "float_bits.h"
#include "harness.h"
#include "host.h"
#include "reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// One block through the DLL and the model; false at the first differing bit.
::testing::AssertionResult sameBlock(AEffect* effect, reference::Model& model, Channels& ch,
                                     int frames, bool againstEnd, float amount, std::mt19937& rng) {
    ch.place(frames, againstEnd);
    std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
    const size_t n = static_cast<size_t>(frames);
    std::vector<float> in0(n), in1(n);
    for (int i = 0; i < frames; ++i) {
        in0[size_t(i)] = ch.inputs[0][i] = sample(rng);
        in1[size_t(i)] = ch.inputs[1][i] = sample(rng);
        ch.outputs[0][i] = ch.outputs[1][i] = 7.0f; // overwritten, never added to
    }
    std::vector<float> want0(n), want1(n);
    model.process(in0.data(), in1.data(), want0.data(), want1.data(), frames, amount);
    effect->processReplacing(effect, ch.inputs, ch.outputs, frames);
    if (!ch.intact()) {
        return ::testing::AssertionFailure() << "a write outside the block of " << frames;
    }
    for (int i = 0; i < frames; ++i) {
        if (bitsOf(ch.outputs[0][i]) != bitsOf(want0[size_t(i)]) ||
            bitsOf(ch.outputs[1][i]) != bitsOf(want1[size_t(i)])) {
            return ::testing::AssertionFailure()
                   << "frame " << i << " of " << frames << ": " << ch.outputs[0][i] << ", "
                   << ch.outputs[1][i] << " where the model gives " << want0[size_t(i)] << ", "
                   << want1[size_t(i)];
        }
        if (ch.inputs[0][i] != in0[size_t(i)] || ch.inputs[1][i] != in1[size_t(i)]) {
            return ::testing::AssertionFailure() << "input frame " << i << " was written";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(HostileSequences, ProcessingBeforeOpenIsTheFreshModule) {
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    AEffect* effect = dll.newRecord();
    ASSERT_NE(effect, nullptr);
    reference::Model model;
    Channels ch(4096);
    std::mt19937 rng(11);
    bool againstEnd = false;
    for (int frames : {1, 17, 256, 257, 4096, 3, 1000}) {
        ASSERT_TRUE(sameBlock(effect, model, ch, frames, againstEnd = !againstEnd, 0.5f, rng));
    }
    EXPECT_EQ(effect->getParameter(effect, 0), 0.5f);
    EXPECT_EQ(editorWindow(), nullptr) << "processing opened a window";
    EXPECT_EQ(dispatch(effect, effClose), 1);
}

// Null channels, empty blocks and commands that take no text must not follow
// any pointer: every one here points at memory nothing may touch.
TEST(HostileSequences, ArgumentsItMustNotFollowAreLeftAlone) {
    Module dll;
    AEffect* effect = dll.newRecord();
    ASSERT_NE(effect, nullptr);
    auto* poison = static_cast<float*>(noAccessPage());
    float* poisoned[2] = {poison, poison};
    float* oneNull[2] = {poison, nullptr};
    float* otherNull[2] = {nullptr, poison};
    float* fine[2] = {poison, poison};
    for (int frames : {0, -1, INT_MIN}) {
        effect->processReplacing(effect, poisoned, poisoned, frames);
    }
    for (float** in : {oneNull, otherNull, fine}) {
        for (float** out : {oneNull, otherNull, fine}) {
            if (in != fine || out != fine) {
                effect->processReplacing(effect, in, out, 4096);
            }
        }
    }
    effect->processReplacing(effect, nullptr, poisoned, 4096);
    effect->processReplacing(effect, poisoned, nullptr, 4096);

    for (int32_t opcode = -2; opcode < 300; ++opcode) {
        if (opcode == effOpen || opcode == effClose || opcode == effGetEffectName ||
            opcode == effGetVendorString || opcode == effGetProductString) {
            continue;
        }
        ASSERT_EQ(effect->dispatcher(effect, opcode, INT_MIN, INTPTR_MAX, poison, NAN), 0)
            << "opcode " << opcode;
    }
    for (int32_t opcode : {INT_MIN, INT_MAX}) {
        EXPECT_EQ(effect->dispatcher(effect, opcode, -1, -1, poison, 0.0f), 0);
    }
    for (int32_t index : {1, -1, INT_MAX, INT_MIN}) {
        effect->setParameter(effect, index, 9.0f);
        EXPECT_EQ(effect->getParameter(effect, index), 0.0f) << "index " << index;
    }

    // Each text exactly fills a buffer that ends where the page ends.
    Fenced page(1024);
    auto* end = reinterpret_cast<char*>(page.place(0, true));
    struct Query {
        int32_t opcode;
        const char* text;
    };
    for (Query q : {Query{effGetEffectName, "Thudmore"}, Query{effGetVendorString, "Orvelle"},
                    Query{effGetProductString, "Thudmore"}}) {
        const size_t n = std::strlen(q.text) + 1;
        std::memset(end - 64, 0x5A, 64);
        EXPECT_EQ(dispatch(effect, q.opcode, end - n), 1);
        EXPECT_STREQ(end - n, q.text);
        for (const char* p = end - 64; p < end - n; ++p) {
            ASSERT_EQ(*p, 0x5A) << "a byte before the text was written";
        }
    }

    // Nothing above reached the ring, the amount or the power state.
    reference::Model model;
    Channels ch(512);
    std::mt19937 rng(3);
    EXPECT_TRUE(sameBlock(effect, model, ch, 512, true, 0.5f, rng));
    EXPECT_EQ(effect->getParameter(effect, 0), 0.5f);
    EXPECT_EQ(dispatch(effect, effClose), 1);
}

// A thousand records, each opened or not and closed once or twice, in one
// random interleaving per round, with host-made records closed among them.
// Every close goes through the record's own dispatcher, as a host's would.
// Pointer identity is all the DLL has, so a stale pointer whose address a new
// record now holds is that new record, and an open through a record closed
// before makes it count as open again.
TEST(HostileSequences, ThousandRecordsOpenedAndClosedInAnyOrder) {
    const Allocations start = allocations();
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    watchAllocations(dll.handle());
    watchDrawing(dll.handle());

    // Copies of a real record on a read-only page: closing one writes nothing.
    void* foreignPage = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    auto* foreign = static_cast<AEffect*>(foreignPage);
    AEffect* first = dll.newRecord();
    const DispatcherProc entryDispatcher = first->dispatcher;
    for (int k = 0; k < 3; ++k) {
        foreign[k] = *first;
    }
    ASSERT_EQ(dispatch(first, effClose), 1);
    DWORD old;
    VirtualProtect(foreignPage, 4096, PAGE_READONLY, &old);

    std::mt19937 rng(1000);
    enum Step { create, open, close, closeForeign };
    size_t peak = 1; // the most records live at once so far
    std::vector<Allocations> afterRound;
    std::vector<Memory> memoryAfterRound;
    for (int round = 0; round < 3; ++round) {
        // Each record's steps in order; records interleave at random.
        std::vector<std::vector<Step>> plans(1000);
        for (auto& plan : plans) {
            plan.push_back(create);
            if (rng() % 4 != 0) {
                plan.push_back(open);
            }
            plan.push_back(close);
            if (rng() % 5 == 0) {
                plan.push_back(close);
            }
        }
        for (int k = 0; k < 3; ++k) {
            plans.push_back({closeForeign});
        }
        std::vector<size_t> order;
        for (size_t r = 0; r < plans.size(); ++r) {
            order.insert(order.end(), plans[r].size(), r);
        }
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<size_t> next(plans.size(), 0);
        std::vector<AEffect*> records(plans.size(), nullptr);
        std::set<AEffect*> live; // records handed out and not closed, by address
        bool windowOpen = false;
        int steps = 0;
        for (size_t r : order) {
            const Step step = plans[r][next[r]++];
            AEffect* effect = step == closeForeign ? &foreign[r % 3] : records[r];
            const Allocations before = allocations();
            switch (step) {
            case create:
                effect = records[r] = dll.newRecord();
                ASSERT_NE(effect, nullptr);
                ASSERT_EQ(effect->magic, kEffectMagic);
                ASSERT_TRUE(live.insert(effect).second) << "a live record handed out twice";
                peak = std::max(peak, live.size());
                break;
            case open:
                ASSERT_EQ(dispatch(effect, effOpen), 1);
                live.insert(effect);
                peak = std::max(peak, live.size());
                windowOpen = true;
                break;
            case close:
            case closeForeign: {
                const bool wasLive = live.erase(effect) != 0;
                ASSERT_EQ(dispatch(effect, effClose), 1);
                // A closed record stays whole, so a second close can reach the DLL.
                ASSERT_EQ(effect->magic, kEffectMagic);
                ASSERT_EQ(effect->dispatcher, entryDispatcher);
                if (!wasLive) {
                    const Allocations after = allocations();
                    ASSERT_EQ(after.allocations, before.allocations);
                    ASSERT_EQ(after.frees, before.frees);
                }
                // Only an open record's close takes the window.
                windowOpen = windowOpen && !wasLive;
                break;
            }
            }
            ASSERT_EQ(editorWindows(), windowOpen ? 1 : 0)
                << "round " << round << " step " << steps;
            if (!windowOpen) {
                ASSERT_FALSE(classRegistered(dll.handle()));
            }
            if (++steps % 64 == 0) {
                pump(0); // let the window paint
            }
        }
        ASSERT_TRUE(live.empty());
        const Drawing d = drawing();
        EXPECT_EQ(d.liveObjects, 0);
        EXPECT_EQ(d.openPaints, 0);
        EXPECT_EQ(d.foreignDeletes, 0);
        afterRound.push_back(allocations());
        memoryAfterRound.push_back(memoryNow());
        // Kept: at most one record per record ever open at once, and the
        // tables that track them.
        EXPECT_LE(afterRound.back().liveBlocks - start.liveBlocks, int64_t(peak) + 2)
            << "round " << round;
        EXPECT_LE(afterRound.back().liveBytes - start.liveBytes,
                  int64_t(peak) * (192 + 16 + 8) + 1024);
    }
    std::printf("peak %zu live records; DLL heap after rounds: %lld, %lld, %lld bytes; process "
                "heap %lld, %lld, %lld; private %lld, %lld, %lld\n",
                peak, (long long)afterRound[0].liveBytes, (long long)afterRound[1].liveBytes,
                (long long)afterRound[2].liveBytes, (long long)memoryAfterRound[0].heapBytes,
                (long long)memoryAfterRound[1].heapBytes, (long long)memoryAfterRound[2].heapBytes,
                (long long)memoryAfterRound[0].privateBytes,
                (long long)memoryAfterRound[1].privateBytes,
                (long long)memoryAfterRound[2].privateBytes);
    EXPECT_LT(memoryAfterRound[2].heapBytes - memoryAfterRound[0].heapBytes, 64 * 1024);
    EXPECT_EQ(afterRound[2].unknownFrees, start.unknownFrees);
    dll.unload();
    EXPECT_EQ(allocations().liveBlocks, start.liveBlocks) << "unloading kept heap blocks";
    VirtualFree(foreignPage, 0, MEM_RELEASE);
}

// Whichever allocation behind a record fails, VSTPluginMain answers null and
// keeps no record: at most its tables have grown. The first failures make the
// runtime set up its per-thread exception state, which it keeps; they are not
// counted.
TEST(HostileSequences, FailedAllocationsGiveNullAndKeepNoRecord) {
    Module dll;
    watchAllocations(dll.handle());
    auto attempt = [&](int64_t n) {
        failAllocationAfter(n);
        AEffect* effect = dll.newRecord();
        failAllocationAfter(-1);
        if (effect != nullptr) {
            EXPECT_EQ(effect->magic, kEffectMagic);
            EXPECT_EQ(dispatch(effect, effClose), 1);
        }
        return effect != nullptr;
    };
    for (int64_t n = 0; n < 4; ++n) {
        attempt(n);
    }
    int failed = 0;
    for (int round = 0; round < 10; ++round) {
        for (int64_t n = 0; n < 4; ++n) {
            const Allocations before = allocations();
            if (!attempt(n)) {
                ++failed;
                EXPECT_EQ(allocations().liveBlocks, before.liveBlocks) << "failing call " << n;
                EXPECT_LT(allocations().liveBytes - before.liveBytes, int64_t(sizeof(AEffect)))
                    << "failing call " << n;
            }
        }
    }
    EXPECT_GE(failed, 10);
    AEffect* effect = dll.newRecord();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(dispatch(effect, effClose), 1);
}

// processReplacing calls nothing outside the DLL: no allocation, lock, system
// call or library function, whatever the block, amount or power state.
TEST(HostileSequences, AudioPathCallsNoImport) {
    Module dll;
    AEffect* effect = dll.newRecord();
    ASSERT_EQ(dispatch(effect, effOpen), 1);
    HWND hwnd = editorWindow();
    ASSERT_NE(hwnd, nullptr);
    {
        // The trap sees calls: opening the editor makes some.
        ImportTrap trap(dll.handle());
        dispatch(effect, effClose);
        effect = dll.newRecord();
        dispatch(effect, effOpen);
        EXPECT_FALSE(trap.calls().empty());
    }
    hwnd = editorWindow();
    Channels ch(8192);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
    const float specials[] = {NAN, INFINITY, -INFINITY, 1e-40f, -0.0f, 3e38f};
    const float amounts[] = {0.5f, 0.0f, 1.0f, -3.0f, 2e9f, NAN, INFINITY, 1e-30f};
    std::vector<std::string> calls;
    for (int block = 0; block < 200; ++block) {
        const int frames = int(rng() % 8192) + 1;
        ch.place(frames, block % 2 == 0);
        for (int i = 0; i < frames; ++i) {
            ch.inputs[0][i] = i % 97 == 0 ? specials[rng() % 6] : sample(rng);
            ch.inputs[1][i] = sample(rng);
        }
        effect->setParameter(effect, 0, amounts[block % 8]);
        if (block % 50 == 25) {
            mouse(hwnd, WM_LBUTTONDOWN, 200, 340); // the power, both ways
        }
        ImportTrap trap(dll.handle());
        effect->processReplacing(effect, ch.inputs, ch.outputs, frames);
        for (const std::string& call : trap.calls()) {
            calls.push_back(call);
        }
        ASSERT_TRUE(ch.intact());
    }
    EXPECT_EQ(calls, std::vector<std::string>{});
    dispatch(effect, effClose);
}

} // namespace
