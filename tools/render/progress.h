// A progress bar on stderr, only on a terminal and only once the render looks
// like taking more than a few seconds.
#pragma once

#include <sndfile.h>

#include <chrono>

double secondsSince(std::chrono::steady_clock::time_point since);

class Progress {
  public:
    // total: frames expected, 0 when unknown (the bar then shows time only).
    Progress(sf_count_t total, int rate);

    void update(sf_count_t done);
    void clear();

  private:
    sf_count_t total_;
    int rate_;
    bool enabled_ = false;
    bool shown_ = false;
    bool started_ = false;
    double lastDraw_ = 0.0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
