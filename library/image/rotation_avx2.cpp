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

template <bool mirror>
void turn_unit(const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) {
    // Lanes 0-15 in the low 128-bit half, 16-31 in the high one.
    __m256i x[vector_registers];
#pragma GCC unroll 16
    for (int r = 0; r < vector_registers; ++r) {
        const auto* low = unit + lane_column<avx2_unit_groups, mirror>(r) * column_bytes + j0;
        const auto* high = unit + lane_column<avx2_unit_groups, mirror>(r + vector_registers) * column_bytes + j0;
        x[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
    }
    transpose16(
        x, [](__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); },
        [](__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); });
    store_movemasks<std::uint32_t>(
        x, tile, [](__m256i v) { return _mm256_movemask_epi8(v); }, [](__m256i v) { return _mm256_add_epi8(v, v); });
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
