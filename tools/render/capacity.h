// How long OUT may get in its format. WAV and AIFF give their sizes in 32
// bits, so past 4 GiB the header wraps round and readers see a fraction of
// the sound: a WAV render that may pass it is written as RF64 (the WAV form
// for large files), and an AIFF one is refused.
#pragma once

#include <sndfile.h>

#include <string>

// A length the input's header does not give.
constexpr sf_count_t kUnknownFrames = -1;

// The most sound a 32-bit size holds, with room left for the other chunks.
constexpr sf_count_t kMaxSoundBytes = (sf_count_t{1} << 32) - (sf_count_t{1} << 16);

struct OutputPlan {
    int format;           // what to write: the one asked for, or RF64 for a WAV
    sf_count_t maxFrames; // where the file's sizes would wrap; SF_COUNT_MAX for none
    bool tooLong;         // an AIFF that would pass it: refuse before any work
};

// format: the stereo libsndfile format asked for; frames: OUT's length, or
// kUnknownFrames. An unknown length makes a WAV RF64, and lets an AIFF go
// ahead up to maxFrames.
OutputPlan planOutput(int format, sf_count_t frames);

// Bytes of one stereo frame in a format whose sizes are 32-bit; 0 for others.
int boundedFrameBytes(int format);

// Why a render cannot go into label (an AIFF or a plain WAV) past maxFrames.
std::string tooLongReason(const std::string& label);
