// The sensor and capture geometry: the fixed numbers that the commands, the
// image writers and the virtual scanner all build on.
#pragma once

#include <cstddef>

namespace tavrin::geometry {

// The contact sensor is one column of 832 pixels across the document.
inline constexpr int sensor_pixels = 832;
inline constexpr int pixels_per_byte = 8;
// One captured column: 832 pixels, one bit each.
inline constexpr std::size_t column_bytes = 104;
static_assert(column_bytes * pixels_per_byte == sensor_pixels);
// Each side's capture buffer: 256 KiB, the room the scanner's original
// driver gave a side.
inline constexpr std::size_t capture_buffer_size = 0x40000; // 262,144
// The most columns a capture buffer holds (2520, 12.6 inches of travel).
inline constexpr int max_columns = static_cast<int>(capture_buffer_size / column_bytes);
// The column count the library reports before its first capture, as the
// original driver did.
inline constexpr int columns_at_load = 2341;

// What the library reports of the sensor and writes into its image files.
// The sensor resolves 200 dots per inch across the document and along its
// travel, one bit per pixel.
inline constexpr int dots_per_inch = 200;
inline constexpr int bits_per_pixel = 1;

} // namespace tavrin::geometry
