// The reference kernel: one 8 x 8 bit block at a time in a 64-bit word.
#include "image/bit_reversal.h"
#include "image/rotation_kernels.h"

namespace tavrin::image::kernels {

namespace {

// Transposes the 8 x 8 bit matrix whose row i is byte 7 - i of `x` (row 0 in
// the most significant byte, column 0 in each byte's most significant bit).
constexpr std::uint64_t transpose8(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x ^= t ^ (t << 28);
    return x;
}

} // namespace

namespace {

// One group: for each column byte j, gather byte j of the 8 columns, in[0]
// in the most significant byte; after the transpose, byte p (from the least
// significant end) holds bit p of every in[i], in[i]'s in bit 7 - i.
template <bool mirror>
void turn_group(const std::uint8_t* group, std::uint8_t* tile) {
    for (std::size_t j = 0; j < column_bytes; ++j) {
        std::uint64_t block = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < pixels_per_byte; ++i) {
            block = (block << 8) | group[i * column_bytes + j];
        }
        block = transpose8(block);
        std::uint8_t* row = tile + block_row(j, 0) * tile_bytes;
#pragma GCC unroll 8
        for (int p = 0; p < pixels_per_byte; ++p) {
            const auto out = static_cast<std::uint8_t>(block >> (8 * p));
            row[static_cast<std::size_t>(p) * tile_bytes] = mirror ? bit_reversal[out] : out;
        }
    }
}

} // namespace

void turn_scalar(const block_run& run) {
    if (run.mirror) {
        run_in_strips<scalar_unit_groups>(run, [](const std::uint8_t* group, std::uint8_t* tile, bool) {
            turn_group<true>(group, tile);
        });
    } else {
        run_in_strips<scalar_unit_groups>(run, [](const std::uint8_t* group, std::uint8_t* tile, bool) {
            turn_group<false>(group, tile);
        });
    }
}

} // namespace tavrin::image::kernels
