// The numbers a client of the public header passes and gets back, which the
// header gives only as plain values, and what the capture fetches of a side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::testing {

// Written out here, not taken from the library, so that a client of the
// public header alone (the kernel client) can use them, and a changed value
// in the library shows.
// Set_Image_Data_Format's file types and sides, and Write_Data_Files' result
// when every file was written:
enum : std::int32_t { raw_file = 0, bmp_file = 16, tiff_file = 32, g4_file = 33 };
enum : std::int32_t { both_sides = 2 };
enum : std::int32_t { files_written = 0 };
// Get_Scanner_Info's text starts after the lead byte, the count and the
// selector, in a buffer of 257 bytes.
enum : std::size_t { info_text_offset = 3, info_buffer_size = 257 };

// Columns the library fetches of a side C columns wide: the capture reads
// whole 64-byte pieces of 104-byte columns, then keeps whole columns.
constexpr int fetched_columns(int columns) {
    constexpr int column_bytes = 104;
    constexpr int smallest_piece = 64;
    return column_bytes * columns / smallest_piece * smallest_piece / column_bytes;
}

} // namespace tavrin::testing
