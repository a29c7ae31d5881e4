// The reduction without vector instructions: eight bytes of each row at a
// time in a 64-bit word, then byte by byte.
#include "image/bmp_reduce.h"

#include "image/bmp_layout.h"
#include "image/little_words.h"

#include <array>

namespace tavrin::image::bmp {

namespace {

// Black pixels in each nibble of a byte, the high nibble's count in the high
// byte, so that four rows add up without carrying into each other.
constexpr std::array<std::uint16_t, 256> nibble_counts = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned v = 0; v < table.size(); ++v) {
        const auto high = static_cast<unsigned>(__builtin_popcount(v >> 4));
        const auto low = static_cast<unsigned>(__builtin_popcount(v & 0x0FU));
        table[v] = static_cast<std::uint16_t>(high << 8 | low);
    }
    return table;
}();

std::uint8_t preview_pixel(unsigned black) {
    return black >= static_cast<unsigned>(bmp::black_threshold) ? bmp::black_pixel : bmp::white_pixel;
}

// Bytes 0 to 3 of `x` to bytes 0, 2, 4 and 6.
constexpr std::uint64_t spread_bytes(std::uint64_t x) {
    x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
    return (x | x << 8) & 0x00FF00FF00FF00FFULL;
}

// Sixteen preview pixels from 8 bytes of four upright rows at once: the
// black pixels of every nibble are counted in parallel, high and low nibbles
// summed over the four rows in separate bytes (at most 16, no carry), and a
// byte of 7 or more gives a black pixel.
void reduce_eight_bytes(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (int dy = 0; dy < bmp::reduction; ++dy) {
        std::uint64_t x = load_little(top + static_cast<std::size_t>(dy) * row_bytes);
        x -= (x >> 1) & (ones * 0x55);
        x = (x & (ones * 0x33)) + ((x >> 2) & (ones * 0x33));
        low += x & (ones * 0x0F);
        high += (x >> 4) & (ones * 0x0F);
    }
    // 1 (white) in each byte whose count is below black_threshold, else 0.
    static_assert(bmp::white_pixel == 1 && bmp::black_pixel == 0);
    constexpr std::uint64_t bias = ones * (0x80 - bmp::black_threshold);
    const std::uint64_t high_white = (~(high + bias) >> 7) & ones;
    const std::uint64_t low_white = (~(low + bias) >> 7) & ones;
    // Pixel 2q from the high nibble of byte q, 2q + 1 from its low nibble.
    store_little(pixels, spread_bytes(high_white & 0xFFFFFFFFU) | spread_bytes(low_white & 0xFFFFFFFFU) << 8);
    store_little(pixels + sizeof(std::uint64_t), spread_bytes(high_white >> 32) | spread_bytes(low_white >> 32) << 8);
}

} // namespace

std::size_t reduce_scalar(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels, std::size_t from) {
    std::size_t q = from;
    for (; q + sizeof(std::uint64_t) <= row_bytes; q += sizeof(std::uint64_t)) {
        reduce_eight_bytes(top + q, row_bytes, pixels + 2 * q);
    }
    for (; q < row_bytes; ++q) {
        const unsigned counts = nibble_counts[top[q]] + nibble_counts[top[q + row_bytes]] +
                                nibble_counts[top[q + 2 * row_bytes]] + nibble_counts[top[q + 3 * row_bytes]];
        pixels[2 * q] = preview_pixel(counts >> 8);
        pixels[2 * q + 1] = preview_pixel(counts & 0xFFU);
    }
    return q;
}

} // namespace tavrin::image::bmp
