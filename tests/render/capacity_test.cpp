// Where a render stops fitting a 32-bit size: the decision thudmore-render
// makes before any work, which no test can reach with a real file of 4 GiB.
#include "capacity.h"

#include <gtest/gtest.h>

namespace {

constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFloatRf64 = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
constexpr int kFloatAiff = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
constexpr sf_count_t kFloatFrames = kMaxSoundBytes / 8; // the most a float stereo WAV holds

TEST(Capacity, WavPastFourGibIsRf64AndAiffIsRefused) {
    struct Case {
        int format;
        sf_count_t frames;
        int plannedFormat;
        sf_count_t maxFrames;
        bool tooLong;
    } const cases[] = {
        {kFloatWav, 48000, kFloatWav, kFloatFrames, false},
        {kFloatWav, kFloatFrames, kFloatWav, kFloatFrames, false},
        {kFloatWav, kFloatFrames + 1, kFloatRf64, SF_COUNT_MAX, false},
        {kFloatWav, kUnknownFrames, kFloatRf64, SF_COUNT_MAX, false},
        // 16-bit stereo: 4 bytes a frame, twice as many frames fit.
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2 * kFloatFrames, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         2 * kFloatFrames, false},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, kMaxSoundBytes / 6 + 1,
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24, SF_COUNT_MAX, false},
        {kFloatAiff, kFloatFrames, kFloatAiff, kFloatFrames, false},
        {kFloatAiff, kFloatFrames + 1, kFloatAiff, kFloatFrames, true},
        // Of unknown length, an AIFF goes ahead and stops where it would wrap.
        {kFloatAiff, kUnknownFrames, kFloatAiff, kFloatFrames, false},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 10 * kFloatFrames, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         SF_COUNT_MAX, false},
        {SF_FORMAT_OGG | SF_FORMAT_VORBIS, kUnknownFrames, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
         SF_COUNT_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.format << std::dec << ", " << c.frames << " frames");
        const OutputPlan plan = planOutput(c.format, c.frames);
        EXPECT_EQ(plan.format, c.plannedFormat);
        EXPECT_EQ(plan.maxFrames, c.maxFrames);
        EXPECT_EQ(plan.tooLong, c.tooLong);
    }
}

TEST(Capacity, TheLimitLeavesRoomForTheHeaderUnderFourGib) {
    EXPECT_LT(kFloatFrames * 8 + 4096, sf_count_t{1} << 32);
    EXPECT_GT(kFloatFrames * 8, (sf_count_t{1} << 32) - (sf_count_t{1} << 20));
}

} // namespace
