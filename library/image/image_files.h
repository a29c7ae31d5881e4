// Write_Data_Files' sequence over the sides of a document. Its parts: file
// names and writes (file_output.h), the BMP preview (bmp_writer.h), the
// per-side turned-image cache (side_cache.h), TIFF files (tiff_writer.h).
#pragma once

#include "image/bmp_writer.h"
#include "image/file_output.h"
#include "image/image_state.h"
#include "image/rotation.h"
#include "tavrin_dll.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::image {

// File types of scan_fmt.
inline constexpr std::int32_t raw_type = TAVRIN_FILE_RAW;
inline constexpr std::int32_t bmp_type = TAVRIN_FILE_BMP;
inline constexpr std::int32_t tiff_type = TAVRIN_FILE_TIFF;
inline constexpr std::int32_t tiff_g4_type = TAVRIN_FILE_TIFF_G4;
inline constexpr std::int32_t one_side = TAVRIN_SIDES_FRONT;
inline constexpr std::int32_t both_sides = TAVRIN_SIDES_BOTH;

// Results of Write_Data_Files (the TIFF types add write_tiff_side's
// negative results). nothing_written covers an invalid format, a null name
// part and no document held; no file is touched then.
inline constexpr std::int32_t files_written = 0;
inline constexpr std::int32_t nothing_written = 1;
inline constexpr std::int32_t format_not_valid = nothing_written;
inline constexpr std::int32_t back_file_failed = 2;
inline constexpr std::int32_t front_file_failed = 3;

bool format_valid(const image_format& format);

// What Write_Data_Files works from: the two capture buffers and the column
// count of the last capture.
struct captured_document {
    std::span<const std::uint8_t> front;
    std::span<const std::uint8_t> back;
    int columns = 0;
    // False when the buffers hold no whole document (none scanned yet, or the
    // last scanning command failed): nothing is written then.
    bool whole = true;
    // The capture these buffers hold, a new value for each capture: the
    // sides' turned images are kept from pass to pass while it stays the
    // same. 0 for buffers without one: they are copied and turned at every
    // pass.
    std::uint64_t generation = 0;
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
