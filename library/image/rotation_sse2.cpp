// SSE2 kernel: 16 columns at a time. A 16 x 16 byte transpose puts byte j of
// the 16 columns into one register; eight movemasks, each followed by a
// one-bit shift, give the turned bytes of two groups for the rows of j.
#if defined(__x86_64__)

#include "image/rotation_kernels.h"

#include <emmintrin.h>

namespace tavrin::image::kernels {

namespace {

constexpr int lanes = 16; // lanes, and registers

// Column (within the unit) loaded into lane `lane`, so that the movemask is
// the two turned bytes in store order: front, bit 7 - i of byte m is column
// 8m + i; back, the bytes in mirror order and bit i of byte m is column
// 8(1 - m) + i.
template <bool mirror>
constexpr std::size_t lane_column(int lane) {
    const int group = lane / pixels_per_byte;
    const int bit = lane % pixels_per_byte;
    return mirror ? static_cast<std::size_t>((sse2_unit_groups - 1 - group) * pixels_per_byte + bit)
                  : static_cast<std::size_t>(group * pixels_per_byte + pixels_per_byte - 1 - bit);
}

// Four rounds of byte interleaving turn 16 rows of 16 bytes into 16 columns.
// Unrolled, so that the 16 registers stay registers.
inline void transpose16(__m128i (&x)[lanes]) {
    __m128i y[lanes];
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) {
#pragma GCC unroll 8
        for (int i = 0; i < lanes / 2; ++i) {
            y[2 * i] = _mm_unpacklo_epi8(x[i], x[i + lanes / 2]);
            y[2 * i + 1] = _mm_unpackhi_epi8(x[i], x[i + lanes / 2]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < lanes; ++i) {
            x[i] = y[i];
        }
    }
}

template <bool mirror>
void turn_unit(const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) {
    __m128i x[lanes];
#pragma GCC unroll 16
    for (int lane = 0; lane < lanes; ++lane) {
        const auto* at = unit + lane_column<mirror>(lane) * column_bytes + j0;
        x[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    }
    transpose16(x);
#pragma GCC unroll 16
    for (int u = 0; u < lanes; ++u) {
        __m128i v = x[u];
        std::uint8_t* row =
            tile + vector_tile_row(static_cast<std::size_t>(u), pixels_per_byte - 1) * vector_tile_bytes;
#pragma GCC unroll 8
        for (int p = pixels_per_byte - 1; p >= 0; --p) {
            const auto mask = static_cast<std::uint16_t>(_mm_movemask_epi8(v));
            std::memcpy(row, &mask, sizeof mask);
            row -= vector_tile_bytes;
            v = _mm_add_epi8(v, v);
        }
    }
}

} // namespace

void turn_sse2(const block_run& run) {
    if (run.mirror) {
        run_in_blocks<sse2_unit_groups>(
            run, [](const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) { turn_unit<true>(unit, j0, tile); });
    } else {
        run_in_blocks<sse2_unit_groups>(run, [](const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) {
            turn_unit<false>(unit, j0, tile);
        });
    }
}

} // namespace tavrin::image::kernels

#endif
