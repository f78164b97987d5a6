// Moves audio between 32-bit float WAV files, which the hosts read and write,
// and the raw interleaved float stereo that thudmore-host streams, sample for
// sample. libsndfile does the file format; float to float it changes no bits.
//
//   wav_raw to-raw IN.wav OUT.raw        prints "RATE FRAMES"
//   wav_raw to-wav IN.raw OUT.wav RATE
//
// to-raw accepts only two-channel float files, so no conversion can hide in it.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr sf_count_t kChunkFrames = 4096;

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "wav_raw: %s: %s\n", what, path);
    return 1;
}

int toRaw(const char* in, const char* out) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(in, SFM_READ, &info);
    if (file == nullptr) {
        return fail(sf_strerror(nullptr), in);
    }
    if (info.channels != kChannels || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
        sf_close(file);
        return fail("not a two-channel 32-bit float file", in);
    }
    std::FILE* raw = std::fopen(out, "wb");
    if (raw == nullptr) {
        sf_close(file);
        return fail("cannot write", out);
    }
    std::vector<float> chunk(kChunkFrames * kChannels);
    sf_count_t total = 0;
    bool ok = true;
    for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), kChunkFrames)) > 0;) {
        const size_t samples = static_cast<size_t>(got) * kChannels;
        ok = ok && std::fwrite(chunk.data(), sizeof(float), samples, raw) == samples;
        total += got;
    }
    ok = ok && total == info.frames;
    sf_close(file);
    ok = std::fclose(raw) == 0 && ok;
    if (!ok) {
        return fail("short read or write", in);
    }
    std::printf("%d %lld\n", info.samplerate, static_cast<long long>(total));
    return 0;
}

int toWav(const char* in, const char* out, int rate) {
    std::FILE* raw = std::fopen(in, "rb");
    if (raw == nullptr) {
        return fail("cannot read", in);
    }
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(out, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fclose(raw);
        return fail(sf_strerror(nullptr), out);
    }
    std::vector<float> chunk(kChunkFrames * kChannels);
    bool ok = true;
    for (size_t got; (got = std::fread(chunk.data(), sizeof(float), chunk.size(), raw)) > 0;) {
        ok = ok && got % kChannels == 0;
        const sf_count_t frames = static_cast<sf_count_t>(got / kChannels);
        ok = ok && sf_writef_float(file, chunk.data(), frames) == frames;
    }
    ok = !std::ferror(raw) && ok;
    std::fclose(raw);
    ok = sf_close(file) == 0 && ok;
    return ok ? 0 : fail("short read or write", out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "to-raw") == 0) {
        return toRaw(argv[2], argv[3]);
    }
    if (argc == 5 && std::strcmp(argv[1], "to-wav") == 0) {
        char* end = nullptr;
        const long rate = std::strtol(argv[4], &end, 10);
        if (*end == '\0' && rate > 0 && rate <= 768000) {
            return toWav(argv[2], argv[3], static_cast<int>(rate));
        }
    }
    std::fputs("usage: wav_raw to-raw IN.wav OUT.raw | to-wav IN.raw OUT.wav RATE\n", stderr);
    return 2;
}
