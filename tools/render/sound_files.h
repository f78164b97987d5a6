// The two ends of a render in libsndfile: the input as the plug-in sees it,
// and the output file with its peaks.
#pragma once

#include "progress.h"

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

// Interleaved stereo frames from the file (mono on both sides, more channels
// averaged), then the tail's silence.
class Source {
  public:
    Source(SNDFILE* file, int channels, bool tail);

    // Fills up to frames stereo frames; 0 at the end. False on a read error.
    bool read(float* stereo, sf_count_t frames, sf_count_t& got);

    // libsndfile's reason for a failed read.
    const char* error() const { return sf_strerror(file_); }

    // The frames read from the file, tail not counted.
    sf_count_t fileFrames() const { return fileFrames_; }

  private:
    void toStereo(float* stereo, sf_count_t frames) const;

    SNDFILE* file_;
    int channels_;
    sf_count_t tailLeft_;
    sf_count_t fileFrames_ = 0;
    bool fileDone_ = false;
    std::vector<float> raw_;
};

// A warning when the file held less sound than its header gave (a copy cut
// short, a recording that stopped), after reading framesRead; "" otherwise.
// libsndfile renders what is there without a word: a seekable file's data
// chunk it shortens to what the file holds, saying so only in its log, and
// a pipe simply ends early.
std::string shortInputWarning(SNDFILE* file, const SF_INFO& info, const char* name,
                              sf_count_t framesRead);

// Where the plug-in's output goes: the output file, with the peaks and the
// progress bar kept up to date.
class Sink {
  public:
    // Refuses frames past maxFrames with tooLong as the reason.
    Sink(SNDFILE* file, Progress& progress, sf_count_t maxFrames, std::string tooLong)
        : file_(file), progress_(progress), maxFrames_(maxFrames), tooLong_(std::move(tooLong)) {}

    // False with error() set when the frames could not all be written.
    bool write(const float* stereo, sf_count_t frames);

    const std::string& error() const { return error_; }
    sf_count_t written() const { return written_; }
    float peak(int side) const { return peak_[side]; }

  private:
    SNDFILE* file_;
    Progress& progress_;
    sf_count_t maxFrames_;
    std::string tooLong_;
    std::string error_;
    sf_count_t written_ = 0;
    float peak_[2] = {0.0f, 0.0f};
};
