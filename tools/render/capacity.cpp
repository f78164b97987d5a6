/*
 * Works out before rendering how many frames fit: boundedFrameBytes gives the divisor, or 0 where
 * there is no limit, and planOutput uses it to keep the format, switch to RF64 or refuse.
 */
#include "capacity.h"

int boundedFrameBytes(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF) {
        return 0;
    }
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return 2 * 2;
    case SF_FORMAT_PCM_24:
        return 2 * 3;
    default: // 32-bit whole numbers and floats
        return 2 * 4;
    }
}

OutputPlan planOutput(int format, sf_count_t frames) {
    const int frameBytes = boundedFrameBytes(format);
    if (frameBytes == 0) {
        return {format, SF_COUNT_MAX, false};
    }
    // Rounded down to whole frames: 32-bit samples give 4294901760 / 8 = 536862720, about 3 h 6
    // min at 48 kHz.
    const sf_count_t maxFrames = kMaxSoundBytes / frameBytes;
    const bool mayPass = frames == kUnknownFrames || frames > maxFrames;
    if (!mayPass) {
        return {format, maxFrames, false};
    }
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
        return {SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK), SF_COUNT_MAX, false};
    }
    // Only AIFF gets here.
    return {format, maxFrames, frames != kUnknownFrames};
}

std::string tooLongReason(const std::string& label) {
    return label + " holds at most 4 GiB of sound: write .wav (RF64 past 4 GiB), .flac or .ogg";
}
