#include "sound_files.h"

#include "tail.h"

#include <algorithm>
#include <cmath>

Source::Source(SNDFILE* file, int channels, bool tail)
    : file_(file), channels_(channels), tailLeft_(tail ? kTailFrames : 0) {}

bool Source::read(float* stereo, sf_count_t frames, sf_count_t& got) {
    got = 0;
    if (!fileDone_) {
        raw_.resize(static_cast<size_t>(frames * channels_));
        got = sf_readf_float(file_, raw_.data(), frames);
        if (got <= 0) {
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                return false;
            }
            fileDone_ = true;
            got = 0;
        } else {
            toStereo(stereo, got);
            return true;
        }
    }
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
    for (sf_count_t i = 0; i < frames; ++i) {
        peak_[0] = std::max(peak_[0], std::fabs(stereo[2 * i]));
        peak_[1] = std::max(peak_[1], std::fabs(stereo[2 * i + 1]));
    }
    if (sf_writef_float(file_, stereo, frames) != frames) {
        return false;
    }
    written_ += frames;
    progress_.update(written_);
    return true;
}
