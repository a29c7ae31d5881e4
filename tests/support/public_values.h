// The numbers a client of the public header passes and gets back, and what
// the capture fetches of a side. The header alone, so that its clients (the
// kernel client) can use it.
#pragma once

#include "tavrin_dll.h"

#include <cstddef>
#include <cstdint>

namespace tavrin::testing {

// Set_Image_Data_Format's file types and sides, and Get_Scanner_Info's
// buffer, under the names the tests have long used; Write_Data_Files' result
// when every file was written, which the header does not name.
enum : std::int32_t {
    raw_file = TAVRIN_FILE_RAW,
    bmp_file = TAVRIN_FILE_BMP,
    tiff_file = TAVRIN_FILE_TIFF,
    g4_file = TAVRIN_FILE_TIFF_G4
};
enum : std::int32_t { both_sides = TAVRIN_SIDES_BOTH };
enum : std::int32_t { files_written = 0 };
enum : std::size_t { info_text_offset = TAVRIN_INFO_TEXT_OFFSET, info_buffer_size = TAVRIN_INFO_BUFFER_SIZE };

// Columns the library fetches of a side C columns wide: the capture reads
// whole 64-byte pieces of 104-byte columns, then keeps whole columns.
constexpr int fetched_columns(int columns) {
    constexpr int column_bytes = 104;
    constexpr int smallest_piece = 64;
    return column_bytes * columns / smallest_piece * smallest_piece / column_bytes;
}

} // namespace tavrin::testing
