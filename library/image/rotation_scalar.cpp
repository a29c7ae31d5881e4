// The reference kernel: one 8 x 8 bit block at a time in a 64-bit word.
#include "image/little_words.h"
#include "image/rotation_kernels.h"

#include <bit>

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

// Swaps the `width`-bit fields of `a` above the low `width` bits with the
// low fields of `b`, under `mask` (one stage of a byte-matrix transpose).
template <int width>
void swap_fields(std::uint64_t& a, std::uint64_t& b, std::uint64_t mask) {
    const std::uint64_t t = ((a >> width) ^ b) & mask;
    a ^= t << width;
    b ^= t;
}

// One group, eight column bytes at a time. Word r starts as bytes j0 to
// j0 + 7 of column 7 - r (byte q in bits 8q); after the 8 x 8 byte transpose
// word q holds byte j0 + q of every column, column i's in byte 7 - i, that is
// in[0] in the most significant byte. After the bit transpose, byte p (from
// the least significant end) holds bit p of every in[i], in[i]'s in bit 7 - i.
// The back gathers the columns the other way round (word r from column r),
// which gives each turned byte with its bits reversed at no cost: the same
// bytes as bit_reversal applied to the front's.
template <bool mirror>
void turn_group(const std::uint8_t* group, std::uint8_t* tile) {
    static_assert(column_bytes % sizeof(std::uint64_t) == 0);
    for (std::size_t j0 = 0; j0 < column_bytes; j0 += sizeof(std::uint64_t)) {
        std::uint64_t w[pixels_per_byte];
#pragma GCC unroll 8
        for (std::size_t r = 0; r < pixels_per_byte; ++r) {
            const std::size_t column = mirror ? r : pixels_per_byte - 1 - r;
            w[r] = load_little(group + column * column_bytes + j0);
        }
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            swap_fields<32>(w[r], w[r + 4], 0x00000000FFFFFFFFULL);
        }
#pragma GCC unroll 4
        for (int r : {0, 1, 4, 5}) {
            swap_fields<16>(w[r], w[r + 2], 0x0000FFFF0000FFFFULL);
        }
#pragma GCC unroll 4
        for (int r : {0, 2, 4, 6}) {
            swap_fields<8>(w[r], w[r + 1], 0x00FF00FF00FF00FFULL);
        }
#pragma GCC unroll 8
        for (std::size_t q = 0; q < pixels_per_byte; ++q) {
            const std::uint64_t block = transpose8(w[q]);
            std::uint8_t* row = tile + block_row(j0 + q, 0) * tile_bytes;
#pragma GCC unroll 8
            for (int p = 0; p < pixels_per_byte; ++p) {
                row[static_cast<std::size_t>(p) * tile_bytes] = static_cast<std::uint8_t>(block >> (8 * p));
            }
        }
    }
}

} // namespace

void turn_scalar(const block_run& run) {
    if (run.mirror) {
        run_in_strips<scalar_unit_groups>(
            run, [](const std::uint8_t* group, std::uint8_t* tile, bool) { turn_group<true>(group, tile); });
    } else {
        run_in_strips<scalar_unit_groups>(
            run, [](const std::uint8_t* group, std::uint8_t* tile, bool) { turn_group<false>(group, tile); });
    }
}

} // namespace tavrin::image::kernels
