// SSE2 reduction, part of every x86-64 processor.
#if defined(__x86_64__)

#include "image/bmp_reduce.h"

#include "image/bmp_layout.h"

#include <emmintrin.h>

namespace tavrin::image::bmp {

namespace {

// The same count sixteen bytes at a time (thirty-two preview pixels); SSE2 is
// part of every x86-64 processor. The 16-bit shifts carry bits across bytes,
// and the masks drop exactly those bits.
void reduce_sixteen_bytes(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels) {
    const __m128i fives = _mm_set1_epi8(0x55);
    const __m128i threes = _mm_set1_epi8(0x33);
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    for (int dy = 0; dy < bmp::reduction; ++dy) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + static_cast<std::size_t>(dy) * row_bytes));
        x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), fives));
        x = _mm_add_epi8(_mm_and_si128(x, threes), _mm_and_si128(_mm_srli_epi16(x, 2), threes));
        low = _mm_add_epi8(low, _mm_and_si128(x, low_nibbles));
        high = _mm_add_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), low_nibbles));
    }
    // 1 (white) where the count is below black_threshold, else 0 (black).
    static_assert(bmp::white_pixel == 1 && bmp::black_pixel == 0);
    const __m128i threshold = _mm_set1_epi8(bmp::black_threshold);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i high_white = _mm_and_si128(_mm_cmpgt_epi8(threshold, high), one);
    const __m128i low_white = _mm_and_si128(_mm_cmpgt_epi8(threshold, low), one);
    // Pixel 2q from the high nibble of byte q, 2q + 1 from its low nibble.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm_unpacklo_epi8(high_white, low_white));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + sizeof(__m128i)), _mm_unpackhi_epi8(high_white, low_white));
}

} // namespace

std::size_t reduce_sse2(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels, std::size_t from) {
    std::size_t q = from;
    for (; q + sizeof(__m128i) <= row_bytes; q += sizeof(__m128i)) {
        reduce_sixteen_bytes(top + q, row_bytes, pixels + 2 * q);
    }
    return q;
}

} // namespace tavrin::image::bmp

#endif
