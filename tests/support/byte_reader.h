// A fuzzer's input read front to back as integers, little-endian; reading
// past the end gives zeros, so every input is a whole sequence. And the
// values a hostile host's sequence sends, read from it.
#pragma once

#include "float_bits.h"

#include <cstddef>
#include <cstdint>
#include <limits>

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

// Values no careful host sends, and a few it does.
inline double hostileValue(ByteReader& in) {
    const uint8_t pick = in.take<uint8_t>();
    constexpr double table[] = {0.0,
                                -0.0,
                                1.0,
                                0.5,
                                0.49999999999999994,
                                1.0000000000000002,
                                -1e-300,
                                5e-324,
                                1e300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
    constexpr size_t n = sizeof table / sizeof table[0];
    if (pick < n) {
        return table[pick];
    }
    if (pick < 200) {
        return static_cast<double>(in.take<uint16_t>()) / 65535.0;
    }
    return doubleOf(in.take<uint64_t>());
}
