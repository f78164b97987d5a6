// The saved state (dsp/state_chunk.h): the first release's chunk loads for
// ever, from literal bytes and however a stream hands it over; a save loads
// as the same values and saves as the same bytes; everything else is refused
// with nothing changed.
#include "state_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using thudmore::kMaxStateChunk;
using thudmore::readStateChunk;
using thudmore::StateValues;
using thudmore::writeStateChunk;

using Bytes = std::vector<unsigned char>;

// "Thdm", version 1, the amount 0.75 as a little-endian double, power off,
// bypass on: as the first release wrote it.
const Bytes kFirstRelease = {
    'T', 'h', 'd', 'm', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x3F, 0, 1,
};

// A source that hands out at most `most` bytes a read, and, when told, fails
// after `failAt` bytes or gives more than it was asked for.
struct Source {
    Bytes bytes;
    size_t most = SIZE_MAX;
    size_t failAt = SIZE_MAX;
    bool overfill = false;
    size_t pos = 0;
    int reads = 0;

    static int64_t read(void* context, void* buffer, int64_t size) {
        Source& s = *static_cast<Source*>(context);
        ++s.reads;
        if (s.pos >= s.failAt) {
            return -1;
        }
        size_t n = std::min({static_cast<size_t>(size), s.bytes.size() - s.pos, s.most});
        std::copy_n(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.pos), n,
                    static_cast<unsigned char*>(buffer));
        s.pos += n;
        return s.overfill && n > 0 ? size + 1 : static_cast<int64_t>(n);
    }
};

bool same(const StateValues& a, const StateValues& b) {
    return std::memcmp(&a.amount, &b.amount, sizeof a.amount) == 0 && a.power == b.power &&
           a.bypass == b.bypass;
}

Bytes written(const StateValues& v) {
    Bytes out(kMaxStateChunk);
    out.resize(writeStateChunk(v, out.data(), out.size()));
    return out;
}

TEST(StateChunk, TheFirstReleasesChunkLoadsInReadsOfAnyLength) {
    const StateValues want{0.75, false, true};
    StateValues got{};
    ASSERT_TRUE(readStateChunk(kFirstRelease.data(), kFirstRelease.size(), got));
    EXPECT_TRUE(same(got, want));
    for (size_t most = 1; most <= kFirstRelease.size() + 1; ++most) {
        SCOPED_TRACE(std::to_string(most) + " bytes a read");
        Source source{kFirstRelease, most};
        StateValues v{};
        ASSERT_TRUE(readStateChunk(Source::read, &source, v));
        EXPECT_TRUE(same(v, want));
        EXPECT_EQ(source.pos, kFirstRelease.size()); // read to the end
    }
    // While no field is new the writer writes version 1, which every release loads.
    EXPECT_EQ(written(want), kFirstRelease);
}

// The writer refuses what it cannot write whole, and writes nothing.
TEST(StateChunk, TheWriterWritesWholeChunksOrNothing) {
    Bytes out(kMaxStateChunk, 0x5A);
    EXPECT_EQ(writeStateChunk({0.5, true, false}, out.data(), kMaxStateChunk - 1), 0u);
    EXPECT_EQ(writeStateChunk({std::nan(""), true, false}, out.data(), out.size()), 0u);
    EXPECT_EQ(writeStateChunk({1.5, true, false}, out.data(), out.size()), 0u);
    EXPECT_EQ(out, Bytes(kMaxStateChunk, 0x5A));
}

TEST(StateChunk, ASaveLoadsAsTheSameValuesAndSavesAsTheSameBytes) {
    const StateValues cases[] = {
        {0.0, true, false},
        {1.0, false, false},
        {0.5, true, true},
        {0.3, false, true}, // no float holds it
        {std::numeric_limits<double>::denorm_min(), true, false},
        {-0.0, true, false},
    };
    for (const StateValues& v : cases) {
        SCOPED_TRACE(std::to_string(v.amount));
        const Bytes chunk = written(v);
        ASSERT_EQ(chunk.size(), 18u);
        StateValues back{};
        ASSERT_TRUE(readStateChunk(chunk.data(), chunk.size(), back));
        EXPECT_TRUE(same(back, v));
        EXPECT_EQ(written(back), chunk);
    }
}

TEST(StateChunk, AnythingElseIsRefusedWithNothingChanged) {
    auto with = [](size_t at, unsigned char byte) {
        Bytes b = kFirstRelease;
        b[at] = byte;
        return b;
    };
    auto withAmount = [](double amount) {
        Bytes b = kFirstRelease;
        std::memcpy(&b[8], &amount, 8); // little-endian, as every machine we build for
        return b;
    };
    Bytes longer = kFirstRelease;
    longer.push_back(0);
    struct Case {
        std::string name;
        Source source;
    };
    std::vector<Case> cases = {
        {"empty", {{}}},
        {"short", {Bytes(kFirstRelease.begin(), kFirstRelease.end() - 1)}},
        {"long", {longer}},
        {"long, a byte a read", {longer, 1}},
        {"foreign tag", {with(0, 'X')}},
        {"version 0", {with(4, 0)}},
        {"a newer version", {with(4, 2)}},
        {"a version from far ahead", {with(7, 0x80)}},
        {"amount NaN", {withAmount(std::nan(""))}},
        {"amount below 0", {withAmount(-0.1)}},
        {"amount above 1", {withAmount(1.0000000000000002)}},
        {"amount infinite", {withAmount(std::numeric_limits<double>::infinity())}},
        {"power 2", {with(16, 2)}},
        {"bypass 255", {with(17, 255)}},
        {"foreign bytes", {Bytes(18, 0xA5)}},
        {"a read that fails after the header", {kFirstRelease, SIZE_MAX, 8}},
        {"a read that fails at the end", {kFirstRelease, SIZE_MAX, 18}},
        {"a source that gives more than asked", {kFirstRelease, 4, SIZE_MAX, true}},
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        Bytes random(rng() % 40);
        std::generate(random.begin(), random.end(),
                      [&] { return static_cast<unsigned char>(rng()); });
        cases.push_back({"random bytes " + std::to_string(i), {random}});
    }
    const StateValues before{0.125, true, false};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateValues v = before;
        EXPECT_FALSE(readStateChunk(Source::read, &c.source, v));
        EXPECT_TRUE(same(v, before));
        EXPECT_GT(c.source.reads, 0);
        // The same bytes in memory, where the source itself was sound.
        if (c.source.failAt == SIZE_MAX && !c.source.overfill) {
            StateValues w = before;
            EXPECT_FALSE(readStateChunk(c.source.bytes.data(), c.source.bytes.size(), w));
            EXPECT_TRUE(same(w, before));
        }
    }
}

} // namespace
