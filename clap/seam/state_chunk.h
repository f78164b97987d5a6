// Stand-in for the shared state chunk until it lands in dsp/: the same names
// and shape, and the VST 3 edition's 18-byte version 1 layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace thudmore {

struct StateValues {
    double amount;
    bool power;
    bool bypass;
};

// The tag fills bytes 0 to 3, the version 4 to 7, the amount 8 to 15, then one byte each for power
// and bypass.
constexpr size_t kMaxStateChunk = 18;

// Returns the bytes written, or 0 with out untouched when capacity is too small. The amount is not
// checked here, but readStateChunk refuses one outside 0..1.
inline size_t writeStateChunk(const StateValues& values, unsigned char* out, size_t capacity) {
    if (capacity < kMaxStateChunk) {
        return 0;
    }
    std::memcpy(out, "Thdm", 4);
    uint64_t bits;
    std::memcpy(&bits, &values.amount, 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<unsigned char>(i == 0 ? 1 : 0);
    }
    // Shifts put the lowest byte first whatever the machine's byte order: 0.5 is
    // 0x3FE0000000000000, so its last two bytes are E0 and 3F.
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    out[16] = values.power ? 1 : 0;
    out[17] = values.bypass ? 1 : 0;
    return kMaxStateChunk;
}

using ReadSome = int64_t (*)(void* context, void* buffer, int64_t size);

// out changes only once every check has passed.
inline bool readStateChunk(ReadSome read, void* context, StateValues& out) {
    // The spare byte exposes a stream longer than 18 bytes, which is refused.
    unsigned char chunk[kMaxStateChunk + 1];
    size_t got = 0;
    // The reader may deliver the chunk in pieces; 0 marks the end.
    while (got < sizeof chunk) {
        const int64_t n = read(context, chunk + got, static_cast<int64_t>(sizeof chunk - got));
        if (n < 0 || n > static_cast<int64_t>(sizeof chunk - got)) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got != kMaxStateChunk || std::memcmp(chunk, "Thdm\1\0\0\0", 8) != 0 || chunk[16] > 1 ||
        chunk[17] > 1) {
        return false;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits |= uint64_t{chunk[8 + i]} << (8 * i);
    }
    double amount;
    std::memcpy(&amount, &bits, 8);
    // Written as a negation so that NaN is refused too.
    if (!(amount >= 0.0 && amount <= 1.0)) {
        return false;
    }
    out = {amount, chunk[16] == 1, chunk[17] == 1};
    return true;
}

} // namespace thudmore
