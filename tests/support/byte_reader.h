// A fuzzer's input read front to back as integers, little-endian; reading
// past the end gives zeros, so every input is a whole sequence.
#pragma once

#include "float_bits.h"

#include <cstddef>
#include <cstdint>

class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool done() const { return pos_ >= size_; }

    template <typename T> T take() {
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            v |= uint64_t{pos_ < size_ ? data_[pos_++] : uint8_t{0}} << (8 * i);
        }
        return static_cast<T>(v);
    }

    float takeFloat() { return floatOf(take<uint32_t>()); }

    uint32_t takeU24() { return take<uint16_t>() | uint32_t{take<uint8_t>()} << 16; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
