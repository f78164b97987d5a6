#include "state_chunk.h"

#include <cstring>

namespace thudmore {

namespace {

constexpr unsigned char kTag[4] = {'T', 'h', 'd', 'm'};

// Each version's length, by version; a new version appends to the last.
constexpr size_t kChunkSize[kStateVersion + 1] = {0, 18};
static_assert(kChunkSize[kStateVersion] == kMaxStateChunk);

uint64_t readLittle(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= uint64_t{p[i]} << (8 * i);
    }
    return v;
}

void writeLittle(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

bool inRange(double amount) {
    return amount >= 0.0 && amount <= 1.0;
}

} // namespace

size_t writeStateChunk(const StateValues& values, unsigned char* out, size_t capacity) {
    // Every value fits version 1: no release has yet added a field.
    constexpr uint32_t version = 1;
    constexpr size_t size = kChunkSize[version];
    if (out == nullptr || capacity < size || !inRange(values.amount)) {
        return 0;
    }
    uint64_t amountBits;
    std::memcpy(&amountBits, &values.amount, 8);
    std::memcpy(out, kTag, 4);
    writeLittle(out + 4, version, 4);
    writeLittle(out + 8, amountBits, 8);
    out[16] = values.power ? 1 : 0;
    out[17] = values.bypass ? 1 : 0;
    return size;
}

bool readStateChunk(const unsigned char* chunk, size_t size, StateValues& out) {
    if (chunk == nullptr || size < 8 || std::memcmp(chunk, kTag, 4) != 0) {
        return false;
    }
    const uint64_t version = readLittle(chunk + 4, 4);
    if (version < 1 || version > kStateVersion || size != kChunkSize[version]) {
        return false;
    }
    // Version 1's fields, which every later version starts with.
    const uint64_t amountBits = readLittle(chunk + 8, 8);
    double amount;
    std::memcpy(&amount, &amountBits, 8);
    if (!inRange(amount) || chunk[16] > 1 || chunk[17] > 1) {
        return false;
    }
    out = {amount, chunk[16] == 1, chunk[17] == 1};
    return true;
}

bool readStateChunk(ReadSome read, void* context, StateValues& out) {
    if (read == nullptr) {
        return false;
    }
    // One byte more than the longest chunk shows a source that is too long.
    unsigned char chunk[kMaxStateChunk + 1];
    size_t size = 0;
    while (size < sizeof chunk) {
        const int64_t want = static_cast<int64_t>(sizeof chunk - size);
        const int64_t got = read(context, chunk + size, want);
        if (got < 0 || got > want) {
            return false;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<size_t>(got);
    }
    return readStateChunk(chunk, size, out);
}

} // namespace thudmore
