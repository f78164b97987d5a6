// The raw files the test programs pass between a host and the model:
// interleaved 32-bit floats, left then right, in the machine's byte order.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

// The whole file as samples. False, said on stderr after `program`, when the
// file cannot be read or does not hold whole stereo frames.
inline bool readRawStereo(const char* program, const char* path, std::vector<float>& samples) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s\n", program, path);
        return false;
    }
    std::vector<char> bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool readAll = !std::ferror(file);
    std::fclose(file);
    if (!readAll || bytes.size() % (2 * sizeof(float)) != 0) {
        std::fprintf(stderr, "%s: %s holds %zu bytes, not whole stereo frames\n", program, path,
                     bytes.size());
        return false;
    }
    samples.resize(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return true;
}
