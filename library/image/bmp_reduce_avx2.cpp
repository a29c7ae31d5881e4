// AVX2 reduction: 32 bytes of each of the four rows at a time (64 preview
// pixels). The black pixels of every nibble come from a 16-entry table
// (one byte shuffle per nibble), summed over the rows in separate bytes for
// high and low nibbles (at most 16, no carry).
#if defined(__x86_64__)

#include "image/bmp_reduce.h"

#include "image/bmp_layout.h"

#include <immintrin.h>

namespace tavrin::image::bmp {

std::size_t reduce_avx2(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels) {
    constexpr std::size_t step = sizeof(__m256i);
    const __m256i nibble_count = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, //
                                                  0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    // 1 (white) where the count is below black_threshold, else 0 (black).
    static_assert(white_pixel == 1 && black_pixel == 0);
    const __m256i threshold = _mm256_set1_epi8(black_threshold);
    const __m256i one = _mm256_set1_epi8(1);
    std::size_t q = 0;
    for (; q + step <= row_bytes; q += step) {
        __m256i high = _mm256_setzero_si256();
        __m256i low = _mm256_setzero_si256();
        for (int dy = 0; dy < reduction; ++dy) {
            const __m256i x = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(top + static_cast<std::size_t>(dy) * row_bytes + q));
            low = _mm256_add_epi8(low, _mm256_shuffle_epi8(nibble_count, _mm256_and_si256(x, low_nibbles)));
            high = _mm256_add_epi8(
                high, _mm256_shuffle_epi8(nibble_count, _mm256_and_si256(_mm256_srli_epi16(x, 4), low_nibbles)));
        }
        const __m256i high_white = _mm256_and_si256(_mm256_cmpgt_epi8(threshold, high), one);
        const __m256i low_white = _mm256_and_si256(_mm256_cmpgt_epi8(threshold, low), one);
        // Pixel 2q from the high nibble of byte q, 2q + 1 from its low
        // nibble. The interleave works within 128-bit lanes: bytes 0-7 and
        // 16-23 in one register, 8-15 and 24-31 in the other.
        const __m256i first = _mm256_unpacklo_epi8(high_white, low_white);
        const __m256i second = _mm256_unpackhi_epi8(high_white, low_white);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 2 * q), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + 2 * q + step),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    return q;
}

} // namespace tavrin::image::bmp

#endif
