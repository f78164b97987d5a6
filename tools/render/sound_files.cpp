/*
 * Feeds a render from a libsndfile input and collects its result in a libsndfile output. A Source
 * hands out stereo blocks, first from the file and then zeros for the tail, and marks the end with
 * a count of 0. A Sink counts what it has written against a limit and keeps a peak for each side.
 * Both carry running state, so one object serves one pass. The short-input check belongs after the
 * reading, because for a pipe it compares the frames read with the header's count.
 */
#include "sound_files.h"

#include "tail.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

Source::Source(SNDFILE* file, int channels, bool tail)
    : file_(file), channels_(channels), tailLeft_(tail ? kTailFrames : 0) {}

bool Source::read(float* stereo, sf_count_t frames, sf_count_t& got) {
    got = 0;
    if (!fileDone_) {
        raw_.resize(static_cast<size_t>(frames * channels_));
        got = sf_readf_float(file_, raw_.data(), frames);
        if (got <= 0) {
            // A count of 0 can mean the end or an error; only the error state tells them apart.
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                return false;
            }
            fileDone_ = true;
            got = 0;
        } else {
            toStereo(stereo, got);
            fileFrames_ += got;
            return true;
        }
    }
    // The call that meets the end of the file falls through to here, so it gives tail frames at
    // once and not a 0 that would end the render early. With 700 tail frames and blocks of 512,
    // the calls give 512, 188, then 0.
    got = std::min(frames, tailLeft_);
    std::fill(stereo, stereo + 2 * got, 0.0f);
    tailLeft_ -= got;
    return true;
}

void Source::toStereo(float* stereo, sf_count_t frames) const {
    const float* in = raw_.data();
    for (sf_count_t i = 0; i < frames; ++i, in += channels_) {
        if (channels_ == 2) {
            stereo[2 * i] = in[0];
            stereo[2 * i + 1] = in[1];
            continue;
        }
        float mono = in[0];
        if (channels_ > 2) {
            double sum = 0.0;
            for (int c = 0; c < channels_; ++c) {
                sum += in[c];
            }
            mono = static_cast<float>(sum / channels_);
        }
        stereo[2 * i] = mono;
        stereo[2 * i + 1] = mono;
    }
}

bool Sink::write(const float* stereo, sf_count_t frames) {
    // A block that would pass the limit is refused whole. Subtracting avoids the overflow that
    // written_ + frames could have near the top of sf_count_t.
    if (frames > maxFrames_ - written_) {
        error_ = tooLong_;
        return false;
    }
    for (sf_count_t i = 0; i < frames; ++i) {
        peak_[0] = std::max(peak_[0], std::fabs(stereo[2 * i]));
        peak_[1] = std::max(peak_[1], std::fabs(stereo[2 * i + 1]));
    }
    errno = 0;
    if (sf_writef_float(file_, stereo, frames) != frames) {
        // libsndfile's own text for a failed write() is "System error." with
        // the reason only in its log; errno still holds it.
        const int why = errno;
        error_ =
            sf_error(file_) == SF_ERR_SYSTEM && why != 0 ? std::strerror(why) : sf_strerror(file_);
        return false;
    }
    written_ += frames;
    progress_.update(written_);
    return true;
}

std::string shortInputWarning(SNDFILE* file, const SF_INFO& info, const char* name,
                              sf_count_t framesRead) {
    const std::string rendered = ": rendered the " + std::to_string(framesRead) + " frames there";
    if (!info.seekable) {
        // A count of 0 or SF_COUNT_MAX is no real length, so there is nothing to compare with.
        if (info.frames <= 0 || info.frames == SF_COUNT_MAX || framesRead >= info.frames) {
            return "";
        }
        return std::string("warning: ") + name + " ended before the " +
               std::to_string(info.frames) + " frames its header gives" + rendered;
    }
    // The data chunk's line, "data : 800000 (should be 199912)" in a WAV,
    // "SSND : ..." in an AIFF; an RF64 file's frame count against its ds64.
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        char chunk[8] = {};
        long long promised = 0, present = 0;
        const char* unit = nullptr;
        // The first number is the header's and the second what is there; the ds64 line below has
        // them the other way round, hence its swapped arguments.
        if (std::sscanf(line.c_str(), " %7s : %lld (should be %lld)", chunk, &promised, &present) ==
                3 &&
            (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0)) {
            unit = " bytes)";
        } else if (std::sscanf(line.c_str(),
                               " *** Calculated frame count %lld does not match value from "
                               "'ds64' chunk of %lld",
                               &present, &promised) == 2) {
            unit = " frames)";
        }
        if (unit != nullptr && present < promised) {
            return std::string("warning: ") + name + " holds less sound than its header gives (" +
                   std::to_string(present) + " of " + std::to_string(promised) + unit + rendered;
        }
    }
    return "";
}
