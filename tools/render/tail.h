// How long OUT runs on after IN: until the longest echo the core can give
// (the right one at full amount) has sounded.
#pragma once

#include "dsp.h"

#include <sndfile.h>

constexpr sf_count_t kTailFrames = kLongestDelay;
