// The BMP preview's 4 x 4 reduction of one block row: preview pixels 2q and
// 2q + 1 from the high and low nibble of byte q of four upright rows, white
// (1) when fewer than bmp::black_threshold of their 16 pixels are black.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::image::bmp {

// Reduces the leading bytes of the four rows from `top` (rows `row_bytes`
// apart) into `pixels`, as many as the kernel takes at once, and gives how
// many bytes it did; the caller reduces the rest. Built with -mavx2
// (flags.cmake) and run only where the processor has AVX2.
#if defined(__x86_64__)
std::size_t reduce_avx2(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels);
#endif

} // namespace tavrin::image::bmp
