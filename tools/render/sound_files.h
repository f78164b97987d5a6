// The two ends of a render in libsndfile: the input as the plug-in sees it,
// and the output file with its peaks.
#pragma once

#include "progress.h"

#include <sndfile.h>

#include <vector>

// Interleaved stereo frames from the file (mono on both sides, more channels
// averaged), then the tail's silence.
class Source {
  public:
    Source(SNDFILE* file, int channels, bool tail);

    // Fills up to frames stereo frames; 0 at the end. False on a read error.
    bool read(float* stereo, sf_count_t frames, sf_count_t& got);

  private:
    void toStereo(float* stereo, sf_count_t frames) const;

    SNDFILE* file_;
    int channels_;
    sf_count_t tailLeft_;
    bool fileDone_ = false;
    std::vector<float> raw_;
};

// Where the plug-in's output goes: the output file, with the peaks and the
// progress bar kept up to date.
class Sink {
  public:
    Sink(SNDFILE* file, Progress& progress) : file_(file), progress_(progress) {}

    bool write(const float* stereo, sf_count_t frames);

    sf_count_t written() const { return written_; }
    float peak(int side) const { return peak_[side]; }

  private:
    SNDFILE* file_;
    Progress& progress_;
    sf_count_t written_ = 0;
    float peak_[2] = {0.0f, 0.0f};
};
