// The numbers a client of the public header passes and gets back, which the
// header gives only as plain values, and what the capture fetches of a side.
// Header-only and free of the library's internals, for clients of the
// public header alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::testing {

// Set_Image_Data_Format's file types and sides.
inline constexpr std::int32_t raw_file = 0;
inline constexpr std::int32_t bmp_file = 16;
inline constexpr std::int32_t tiff_file = 32;
inline constexpr std::int32_t g4_file = 33;
inline constexpr std::int32_t both_sides = 2;
// Write_Data_Files when every file was written.
inline constexpr std::int32_t files_written = 0;
// Get_Scanner_Info's text starts after the lead byte, the count and the
// selector.
inline constexpr std::size_t info_text_offset = 3;
inline constexpr std::size_t info_buffer_size = 257;

// Columns the library fetches of a side C columns wide: the capture reads
// whole 64-byte pieces of 104-byte columns, then keeps whole columns.
constexpr int fetched_columns(int columns) {
    constexpr int column_bytes = 104;
    constexpr int smallest_piece = 64;
    return column_bytes * columns / smallest_piece * smallest_piece / column_bytes;
}

} // namespace tavrin::testing
