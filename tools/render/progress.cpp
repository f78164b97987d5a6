/*
 * Draws one line on stderr and overwrites it in place. update is called with the running frame
 * count and decides whether to draw; clear wipes the line so that other messages start clean.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string minutesSeconds(double s) {
    // Cut to whole seconds: 125.9 gives "2:05".
    const long t = static_cast<long>(s);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", t / 60, t % 60);
    return text;
}

} // namespace

double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Progress::Progress(sf_count_t total, int rate) : total_(total), rate_(rate) {
    enabled_ = isatty(STDERR_FILENO) == 1;
}

void Progress::update(sf_count_t done) {
    if (!enabled_) {
        return;
    }
    // Timed from the first output, so Wine's start-up does not count.
    if (!started_) {
        started_ = true;
        start_ = std::chrono::steady_clock::now();
    }
    const double elapsed = secondsSince(start_);
    // At most ten drawings a second.
    if (elapsed - lastDraw_ < 0.1) {
        return;
    }
    // Capped at 1, since more would make the count of dots below negative.
    const double fraction = total_ > 0 ? std::min(1.0, double(done) / double(total_)) : 0.0;
    if (!shown_) {
        // elapsed / fraction estimates the whole time: 0.6 s at 10% predicts 6 s and shows the
        // bar, at 50% only 1.2 s and does not.
        const bool long_ =
            elapsed >= 3.0 || (elapsed >= 0.5 && fraction > 0.0 && elapsed / fraction >= 3.0);
        if (!long_) {
            return;
        }
        shown_ = true;
    }
    lastDraw_ = elapsed;
    const std::string audio = minutesSeconds(double(done) / rate_);
    if (total_ > 0) {
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(fraction * kWidth);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s of %s ", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), static_cast<int>(fraction * 100),
                     audio.c_str(), minutesSeconds(double(total_) / rate_).c_str());
    } else {
        std::fprintf(stderr, "\r%s rendered ", audio.c_str());
    }
    std::fflush(stderr);
}

void Progress::clear() {
    if (shown_) {
        // Back to the line's start, then erase to its end.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}
