// AVX2 kernel: 32 columns at a time, two 16 x 16 byte transposes side by side
// (one per 128-bit lane), then eight movemasks per register give the turned
// bytes of four groups for the rows of one column byte. Built with -mavx2
// (flags.cmake) and run only where the processor has AVX2.
#if defined(__x86_64__)

#include "image/rotation_kernels.h"

#include <array>
#include <immintrin.h>

namespace tavrin::image::kernels {

namespace {

constexpr int lanes = 32;
constexpr int half = 16; // lanes of one 128-bit half, and registers
constexpr std::array<std::size_t, 7> load_offsets{0, 16, 32, 48, 64, 80, column_bytes - half};
static_assert(load_offsets[5] + half >= load_offsets[6]);

// As in the SSE2 kernel, over four groups: the 32-bit mask then holds the
// unit's four turned bytes in store order.
constexpr std::size_t lane_column(int lane, bool mirror) {
    const int group = lane / pixels_per_byte;
    const int bit = lane % pixels_per_byte;
    return mirror ? static_cast<std::size_t>((avx2_unit_groups - 1 - group) * pixels_per_byte + bit)
                  : static_cast<std::size_t>(group * pixels_per_byte + pixels_per_byte - 1 - bit);
}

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

} // namespace

void turn_avx2(const block_run& run) {
    run_in_strips<avx2_unit_groups>(run, [](const std::uint8_t* unit, std::uint8_t* tile, bool mirror) {
        std::array<const std::uint8_t*, lanes> columns;
        for (int lane = 0; lane < lanes; ++lane) {
            columns[lane] = unit + lane_column(lane, mirror) * column_bytes;
        }
        for (const std::size_t j0 : load_offsets) {
            __m256i x[half];
#pragma GCC unroll 16
            for (int r = 0; r < half; ++r) {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns[r] + j0));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns[r + half] + j0));
                x[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            }
            transpose16x2(x);
#pragma GCC unroll 16
            for (int u = 0; u < half; ++u) {
                __m256i v = x[u];
                std::uint8_t* row = tile + block_row(j0 + u, pixels_per_byte - 1) * tile_bytes;
#pragma GCC unroll 8
                for (int p = pixels_per_byte - 1; p >= 0; --p) {
                    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
                    std::memcpy(row, &mask, sizeof mask);
                    row -= tile_bytes;
                    v = _mm256_add_epi8(v, v);
                }
            }
        }
    });
}

} // namespace tavrin::image::kernels

#endif
