// Eight bytes of memory as one 64-bit word and back, whatever the
// processor's byte order: little (byte q in bits 8q to 8q + 7; the rotation
// and BMP kernels) or big (byte 0 in the top bits; the T.6 encoder's bit
// writer).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrin::image {

template <std::endian order>
inline std::uint64_t load_word(const std::uint8_t* bytes) {
    std::uint64_t x;
    std::memcpy(&x, bytes, sizeof x);
    if constexpr (std::endian::native != order) {
        x = __builtin_bswap64(x);
    }
    return x;
}

template <std::endian order>
inline void store_word(std::uint8_t* bytes, std::uint64_t x) {
    if constexpr (std::endian::native != order) {
        x = __builtin_bswap64(x);
    }
    std::memcpy(bytes, &x, sizeof x);
}

inline std::uint64_t load_little(const std::uint8_t* bytes) { return load_word<std::endian::little>(bytes); }
inline void store_little(std::uint8_t* bytes, std::uint64_t x) { store_word<std::endian::little>(bytes, x); }
inline std::uint64_t load_big(const std::uint8_t* bytes) { return load_word<std::endian::big>(bytes); }
inline void store_big(std::uint8_t* bytes, std::uint64_t x) { store_word<std::endian::big>(bytes, x); }

} // namespace tavrin::image
