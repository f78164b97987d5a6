// The state every edition whose instances are their own saves (VST 3, CLAP):
// a tag, a version, then the fields of that version, each version's chunk the
// one before it with its new fields appended. Version 1, 18 bytes: "Thdm", the
// version as a little-endian uint32, the amount as a little-endian double,
// then power and bypass as one byte each (0 or 1).
//
// Every later release reads every earlier version's chunk; a version newer
// than this release knows is refused whole. The writer writes the oldest
// version that holds every value, so that while no field is new, older
// releases still load what newer ones save (docs/decisions.md).
#pragma once

#include <cstddef>
#include <cstdint>

namespace thudmore {

struct StateValues {
    double amount;
    bool power;
    bool bypass;
};

// The newest version this release reads, and the longest chunk of any.
constexpr uint32_t kStateVersion = 1;
constexpr size_t kMaxStateChunk = 18;

// Writes the chunk into `out`; returns the bytes written, 0 if `capacity` is
// too small (nothing written) or the amount is not in 0..1.
size_t writeStateChunk(const StateValues& values, unsigned char* out, size_t capacity);

// A byte source: up to `size` bytes into `buffer`; returns the bytes read, 0 at
// the end, below 0 on an error. It may hand out fewer than asked at any time.
using ReadSome = int64_t (*)(void* context, void* buffer, int64_t size);

// Reads the source to its end and takes the one chunk it holds. False, `out`
// untouched, for an empty, short, long, foreign or corrupt chunk, one of a
// version newer than kStateVersion, or a read that fails.
bool readStateChunk(ReadSome read, void* context, StateValues& out);

// The same on bytes in memory.
bool readStateChunk(const unsigned char* chunk, size_t size, StateValues& out);

} // namespace thudmore
