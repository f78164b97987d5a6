// thudmore-render's command line: what to render, how, and into which format.
#pragma once

#include "controls.h"

#include <sndfile.h>

#include <string>

struct Container {
    const char* name;
    int major;
    const char* label;
};

enum class Backend { dll, so };

struct Options {
    const char* in = nullptr;
    const char* out = nullptr;
    float amount = thudmore::defaultFloat(thudmore::kAmount);
    long block = 512;
    const Container* container = nullptr;
    int bits = 0; // 0: the container's default; -1: float
    bool tail = true;
    bool downmix = false;
    bool quiet = false;
    Backend backend = Backend::dll;
};

// Parses and checks the whole command line; returns -1 to go on, or an exit
// code (after --help, --version or a message). backend comes in as the default.
int parseArgs(int argc, char** argv, Options& o);

// OUT's libsndfile format, and its name for the summary.
int outputFormat(const Options& o);
std::string formatLabel(const Options& o);
