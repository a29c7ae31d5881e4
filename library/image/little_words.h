// Eight bytes of memory as one 64-bit word and back, byte q in bits 8q to
// 8q + 7 whatever the processor's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrin::image {

inline std::uint64_t load_little(const std::uint8_t* bytes) {
    std::uint64_t x;
    std::memcpy(&x, bytes, sizeof x);
    if constexpr (std::endian::native == std::endian::big) {
        x = __builtin_bswap64(x);
    }
    return x;
}

inline void store_little(std::uint8_t* bytes, std::uint64_t x) {
    if constexpr (std::endian::native == std::endian::big) {
        x = __builtin_bswap64(x);
    }
    std::memcpy(bytes, &x, sizeof x);
}

} // namespace tavrin::image
