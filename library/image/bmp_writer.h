// The BMP preview of an upright picture: a 4 x 4 reduction to an 8-bit
// palette file. The reduction's kernels are laid out as the rotation's are.
#pragma once

#include "image/simd_level.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::image {

// Composes the BMP preview of an upright picture into `out` (room for
// bmp::max_file_size bytes) and gives its size; 0 if `out` is too small, or
// when the preview would have no pixels (no four rows below the margin, or
// G below 4): readers refuse a BMP of height or width 0.
// Preview columns whose source lies beyond the upright picture's 8B columns
// (when G mod 8 is 4 or more) are white.
std::size_t compose_bmp(std::span<const std::uint8_t> upright, int columns, std::span<std::uint8_t> out);
// The same with the reduction's instruction set chosen by the caller (the
// rotation's kernels name them); one the processor lacks falls back to one
// it has.
std::size_t compose_bmp(simd_level kernel, std::span<const std::uint8_t> upright, int columns,
                        std::span<std::uint8_t> out);

} // namespace tavrin::image
