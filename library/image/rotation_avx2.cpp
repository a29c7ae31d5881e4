// AVX2 kernel: 32 columns at a time, two 16 x 16 byte transposes side by side
// (one per 128-bit lane), then eight movemasks per register, each followed by
// a one-bit shift, give the turned bytes of four groups for the rows of one
// column byte. Built with -mavx2 (flags.cmake) and run only where the
// processor has AVX2.
#if defined(__x86_64__)

#include "image/rotation_kernels.h"

#include <immintrin.h>

namespace tavrin::image::kernels {

namespace {

constexpr int half = 16; // lanes of one 128-bit half, and registers

// Column (within the unit) loaded into lane `lane`, so that the movemask of a
// register is the four turned bytes in store order: front, bit 7 - i of
// byte m is column 8m + i; back, the bytes in mirror order and bit i of byte
// m is column 8(3 - m) + i.
template <bool mirror>
constexpr std::size_t lane_column(int lane) {
    const int group = lane / pixels_per_byte;
    const int bit = lane % pixels_per_byte;
    return mirror ? static_cast<std::size_t>((avx2_unit_groups - 1 - group) * pixels_per_byte + bit)
                  : static_cast<std::size_t>(group * pixels_per_byte + pixels_per_byte - 1 - bit);
}

// Four rounds of byte interleaving turn 16 rows of 16 bytes into 16 columns,
// in each 128-bit lane. Unrolled, so that the registers stay registers
// (GCC 12 at -O2 otherwise keeps them on the stack).
inline void transpose16x2(__m256i (&x)[half]) {
    __m256i y[half];
#pragma GCC unroll 4
    for (int round = 0; round < 4; ++round) {
#pragma GCC unroll 8
        for (int i = 0; i < half / 2; ++i) {
            y[2 * i] = _mm256_unpacklo_epi8(x[i], x[i + half / 2]);
            y[2 * i + 1] = _mm256_unpackhi_epi8(x[i], x[i + half / 2]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < half; ++i) {
            x[i] = y[i];
        }
    }
}

template <bool mirror>
void turn_unit(const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) {
    __m256i x[half];
#pragma GCC unroll 16
    for (int r = 0; r < half; ++r) {
        const auto* low = unit + lane_column<mirror>(r) * column_bytes + j0;
        const auto* high = unit + lane_column<mirror>(r + half) * column_bytes + j0;
        x[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }
    transpose16x2(x);
#pragma GCC unroll 16
    for (int u = 0; u < half; ++u) {
        __m256i v = x[u];
        std::uint8_t* row =
            tile + vector_tile_row(static_cast<std::size_t>(u), pixels_per_byte - 1) * vector_tile_bytes;
#pragma GCC unroll 8
        for (int p = pixels_per_byte - 1; p >= 0; --p) {
            const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
            std::memcpy(row, &mask, sizeof mask);
            row -= vector_tile_bytes;
            v = _mm256_add_epi8(v, v);
        }
    }
}

} // namespace

void turn_avx2(const block_run& run) {
    if (run.mirror) {
        run_in_blocks<avx2_unit_groups>(
            run, [](const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) { turn_unit<true>(unit, j0, tile); });
    } else {
        run_in_blocks<avx2_unit_groups>(run, [](const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) {
            turn_unit<false>(unit, j0, tile);
        });
    }
}

} // namespace tavrin::image::kernels

#endif
