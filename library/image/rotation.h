// Turning a captured side upright. The sensor is one column of 832 pixels;
// a side arrives as G columns of 104 bytes, sensor pixel 0 in the most
// significant bit of a column's first byte. The upright picture has 832 rows
// running along the document; row r holds sensor pixel 831 - r of every
// column. The back is mirrored left to right, so both sides read as a person
// sees them.
#pragma once

#include "image/simd_level.h"
#include "protocol/geometry.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::image {

using geometry::column_bytes;
using geometry::max_columns;
using geometry::pixels_per_byte;
using geometry::sensor_pixels;

// Which side of the document a capture shows; any value but front turns as
// the back (mirrored).
enum class side : int { front = 1, back = 2 };
inline constexpr side front_side = side::front;
inline constexpr side back_side = side::back;

// margin_end when no row at the top is all black.
inline constexpr int no_margin = -1;
inline constexpr int last_row = sensor_pixels - 1;

// Bytes in one upright row: B = G / 8. The last G mod 8 columns have no
// place there.
constexpr std::size_t upright_row_bytes(int columns) {
    return columns > 0 ? static_cast<std::size_t>(columns / pixels_per_byte) : 0;
}
// Bytes in one row of the picture over all G columns (the TIFF picture).
constexpr std::size_t whole_row_bytes(int columns) {
    return columns > 0 ? static_cast<std::size_t>((columns + pixels_per_byte - 1) / pixels_per_byte) : 0;
}

// Fills rows 0 to 831 of `upright` (rows of upright_row_bytes(columns)) from
// the first `columns` columns of `capture`. Front: pixel (r, x) is sensor
// pixel 831 - r of column x; back: pixel (r, 8B - 1 - x) is. Columns beyond
// what either span holds are not used.
void rotate_side(std::span<const std::uint8_t> capture, int columns, image::side side, std::span<std::uint8_t> upright);
void rotate_side(simd_level kernel, std::span<const std::uint8_t> capture, int columns, image::side side,
                 std::span<std::uint8_t> upright);

// The same turn over all G columns, rows of whole_row_bytes(columns), the
// back mirrored over G columns: back pixel (r, G - 1 - x) is sensor pixel
// 831 - r of column x. Bits past column G - 1 in a row's last byte are 0.
void rotate_whole_side(std::span<const std::uint8_t> capture, int columns, image::side side,
                       std::span<std::uint8_t> picture);

// The last row of the all-black (0xFF) run at the top of an upright picture
// of `columns` columns: no_margin when row 0 has another byte, last_row when
// every row is black or the rows are empty (G below 8).
int find_margin_end(std::span<const std::uint8_t> upright, int columns);

} // namespace tavrin::image
