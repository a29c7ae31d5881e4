// Image files of a document: file naming, the raw and BMP writers and
// Write_Data_Files' sequence over the sides. The TIFF writer is in
// tiff_writer.h.
#pragma once

#include "image/image_state.h"
#include "image/rotation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::image {

// File types of scan_fmt.
inline constexpr std::int32_t raw_type = 0;
inline constexpr std::int32_t bmp_type = 16;
inline constexpr std::int32_t tiff_type = 32;
inline constexpr std::int32_t tiff_g4_type = 33;
inline constexpr std::int32_t one_side = 1;
inline constexpr std::int32_t both_sides = 2;

// Results of Write_Data_Files (the TIFF types add write_tiff_side's
// negative results). nothing_written covers an invalid format, a null name
// part and no document held; no file is touched then.
inline constexpr std::int32_t files_written = 0;
inline constexpr std::int32_t nothing_written = 1;
inline constexpr std::int32_t format_not_valid = nothing_written;
inline constexpr std::int32_t back_file_failed = 2;
inline constexpr std::int32_t front_file_failed = 3;

bool format_valid(const image_format& format);

// A file name: at most 255 characters and its terminating zero.
inline constexpr std::size_t max_name_length = 255;
using file_name = std::array<char, max_name_length + 1>;

// folder + prefix + number + suffix + extension into `name`; false, with
// `name` empty, when that is longer than max_name_length. A null part counts
// as empty.
bool build_file_name(file_name& name, const char* folder, const char* prefix, const char* number,
                     const char* suffix, const char* extension);

// Every file is written under a temporary name in its own folder and renamed
// over its name only once complete, so a failed write keeps the file an
// earlier call wrote there. Room for the folder part of a 255-character name
// and ".tavrin-<pid>-<n>.part".
inline constexpr std::size_t temporary_suffix_room = 48;
using temporary_name = std::array<char, max_name_length + 1 + temporary_suffix_room>;
// Creates a new file beside `name` (same folder, so that rename replaces
// `name` in one step), read and write, and gives its descriptor, or -1.
// `issued` counts the names handed out (image_state::temporary_names), so
// that a name left behind by a crashed write is passed over.
int create_temporary(const char* name, temporary_name& temporary, std::uint32_t& issued);

// The raw file holds the first 131,072 bytes of the capture buffer, or the
// whole captured side when it is longer (G x 104 bytes), so nothing of the
// image is cut off.
inline constexpr std::size_t raw_file_minimum = image_buffer_size / 2;
std::size_t raw_file_size(int columns);

// Writes all of `bytes` to the open file `fd`; false on any error.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// Writes the raw file of a side from its capture buffer.
bool write_raw_side(int fd, std::span<const std::uint8_t> capture, int columns);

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

// What Write_Data_Files works from: the two capture buffers and the column
// count of the last capture.
struct captured_document {
    std::span<const std::uint8_t> front;
    std::span<const std::uint8_t> back;
    int columns = 0;
    // False when the buffers hold no whole document (none scanned yet, or the
    // last scanning command failed): nothing is written then.
    bool whole = true;
};

struct name_parts {
    const char* folder;
    const char* prefix;
    const char* number;
    const char* front_suffix;
    const char* back_suffix;
};

// Write_Data_Files over explicit state: writes the stored format's file for
// each side and gives its result code. Every name part must be non-null.
std::int32_t write_data_files(image_state& image, const captured_document& document, const name_parts& names);

} // namespace tavrin::image
