// SSE2 kernel: 16 columns at a time. A 16 x 16 byte transpose puts byte j of
// the 16 columns into one register; eight movemasks, each followed by a
// one-bit shift, give the turned bytes of two groups for the rows of j.
#if defined(__x86_64__)

#include "image/rotation_kernels.h"

#include <emmintrin.h>

namespace tavrin::image::kernels {

namespace {

template <bool mirror>
void turn_unit(const std::uint8_t* unit, std::size_t j0, std::uint8_t* tile) {
    __m128i x[vector_registers];
#pragma GCC unroll 16
    for (int lane = 0; lane < vector_registers; ++lane) {
        const auto* at = unit + lane_column<sse2_unit_groups, mirror>(lane) * column_bytes + j0;
        x[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    }
    transpose16(
        x, [](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); },
        [](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
    store_movemasks<std::uint16_t>(
        x, tile, [](__m128i v) { return _mm_movemask_epi8(v); }, [](__m128i v) { return _mm_add_epi8(v, v); });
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
