// SSE2 kernel: 16 columns at a time. A 16 x 16 byte transpose puts byte j of
// the 16 columns into one register; eight movemasks, each followed by a
// one-bit shift, give the turned bytes of two groups for the rows of j.
#if defined(__x86_64__)

#include "image/rotation_kernels.h"

#include <array>
#include <emmintrin.h>

namespace tavrin::image::kernels {

namespace {

constexpr int lanes = 16;
// Column byte offsets of the 16-byte loads; the last overlaps the one before
// so that no load reaches past a column's 104 bytes.
constexpr std::array<std::size_t, 7> load_offsets{0, 16, 32, 48, 64, 80, column_bytes - lanes};
static_assert(load_offsets[5] + lanes >= load_offsets[6]);

// Column (within the unit) loaded into lane `lane`, so that movemask bit b of
// byte m is the pixel the store wants there: front, bit 7 - i of byte m is
// column 8m + i; back, bytes in mirror order and bit i is column 8(1 - m) + i.
constexpr std::size_t lane_column(int lane, bool mirror) {
    const int group = lane / pixels_per_byte;
    const int bit = lane % pixels_per_byte;
    return mirror ? static_cast<std::size_t>((sse2_unit_groups - 1 - group) * pixels_per_byte + bit)
                  : static_cast<std::size_t>(group * pixels_per_byte + pixels_per_byte - 1 - bit);
}

// Four rounds of byte interleaving turn 16 rows of 16 bytes into 16 columns.
// The loops are unrolled so the 16 registers stay in registers.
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

} // namespace

void turn_sse2(const block_run& run) {
    run_in_strips<sse2_unit_groups>(run, [](const std::uint8_t* unit, std::uint8_t* tile, bool mirror) {
        std::array<const std::uint8_t*, lanes> columns;
        for (int lane = 0; lane < lanes; ++lane) {
            columns[lane] = unit + lane_column(lane, mirror) * column_bytes;
        }
        for (const std::size_t j0 : load_offsets) {
            __m128i x[lanes];
#pragma GCC unroll 16
            for (int lane = 0; lane < lanes; ++lane) {
                x[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns[lane] + j0));
            }
            transpose16(x);
#pragma GCC unroll 16
            for (int u = 0; u < lanes; ++u) {
                __m128i v = x[u];
                std::uint8_t* row = tile + block_row(j0 + u, pixels_per_byte - 1) * tile_bytes;
#pragma GCC unroll 8
                for (int p = pixels_per_byte - 1; p >= 0; --p) {
                    const auto mask = static_cast<std::uint16_t>(_mm_movemask_epi8(v));
                    std::memcpy(row, &mask, sizeof mask);
                    row -= tile_bytes;
                    v = _mm_add_epi8(v, v);
                }
            }
        }
    });
}

} // namespace tavrin::image::kernels

#endif
