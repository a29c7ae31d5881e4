// The BMP preview's 4 x 4 reduction of one block row: preview pixels 2q and
// 2q + 1 from the high and low nibble of byte q of four upright rows, white
// (1) when fewer than bmp::black_threshold of their 16 pixels are black.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::image::bmp {

// Each kernel reduces bytes of the four rows from `top` (rows `row_bytes`
// apart, each row_bytes long) into `pixels` (pixels 2q and 2q + 1 for byte
// q), from byte `from` on as far as its step goes, and gives the byte where
// it stopped; a narrower kernel goes on from there. Laid out as the
// rotation's kernels are: bmp_reduce_{scalar,sse2,avx2}.cpp.

// Every byte left: 8 at a time, then one by one. Gives row_bytes.
std::size_t reduce_scalar(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels, std::size_t from);
#if defined(__x86_64__)
// 16 bytes at a time.
std::size_t reduce_sse2(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels, std::size_t from);
// 32 bytes at a time, from byte 0. Built with -mavx2 (flags.cmake) and run
// only where the processor has AVX2.
std::size_t reduce_avx2(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels);
#endif

} // namespace tavrin::image::bmp
