// How long OUT runs on after IN: until the longest echo of an amount in 0..1
// (the right one at full amount) has sounded. That is every amount this tool
// sends, since --amount refuses the rest; the VST 2 plug-in takes larger ones
// from a host, with longer echoes, which this tail would cut short.
#pragma once

#include "dsp.h"

#include <sndfile.h>

constexpr sf_count_t kTailFrames = kLongestDelay;
