// Layout of the BMP preview: 8 bits per pixel with a 256-entry palette, the
// upright picture reduced four times in both directions, rows bottom-up and
// padded to 4 bytes.
#pragma once

#include "image/rotation.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::image::bmp {

inline constexpr std::array<std::uint8_t, 2> signature{'B', 'M'}; // the file's first bytes
inline constexpr std::size_t file_header_size = 14;
inline constexpr std::size_t info_header_size = 40;
inline constexpr std::size_t palette_entries = 256;
inline constexpr std::size_t palette_entry_size = 4; // blue, green, red, 0
inline constexpr std::size_t pixel_offset = file_header_size + info_header_size + palette_entries * palette_entry_size;
static_assert(pixel_offset == 1078);

inline constexpr std::uint16_t planes = 1;
inline constexpr std::uint16_t bits_per_pixel = 8;

// Where the header's fields stand: byte offsets in the file header and in the
// info header that follows it, each number little-endian.
namespace file_header_offsets {
inline constexpr std::size_t file_size = 2;
inline constexpr std::size_t pixel_offset = 10;
} // namespace file_header_offsets
namespace info_header_offsets {
inline constexpr std::size_t width = 4;
inline constexpr std::size_t height = 8;
inline constexpr std::size_t planes = 12;
inline constexpr std::size_t bits_per_pixel = 14;
inline constexpr std::size_t image_size = 20;
} // namespace info_header_offsets
// A palette entry's colour bytes (blue, green, red) and their full intensity.
inline constexpr std::size_t palette_colours = 3;
inline constexpr std::uint8_t full_intensity = 0xFF;

inline constexpr int reduction = 4;       // upright pixels per preview pixel, each way
inline constexpr int black_threshold = 7; // of the 16, black ones that make a black pixel
// Preview pixels that each upright byte gives: its eight pixels, four to one.
inline constexpr std::size_t pixels_per_upright_byte = pixels_per_byte / reduction;
inline constexpr std::size_t row_alignment = 4;

inline constexpr std::uint8_t black_pixel = 0;
inline constexpr std::uint8_t white_pixel = 1;
inline constexpr std::uint8_t white_entry = 255; // also white in the palette

struct geometry {
    int width = 0;           // W = G / 4
    int height = 0;          // H = (832 - margin_end) / 4
    int first_block_row = 0; // t = margin_end / 4
    std::size_t stride = 0;  // S: W rounded up to a multiple of 4
    std::size_t file_size = 0;
};

constexpr geometry geometry_for(int columns, int margin_end) {
    geometry g;
    g.width = columns > 0 ? columns / reduction : 0;
    g.height = (sensor_pixels - margin_end) / reduction;
    g.first_block_row = margin_end >= 0 ? margin_end / reduction : 0;
    g.stride = (static_cast<std::size_t>(g.width) + row_alignment - 1) / row_alignment * row_alignment;
    g.file_size = pixel_offset + g.stride * static_cast<std::size_t>(g.height);
    return g;
}

// The largest preview, for a full capture buffer with no margin.
inline constexpr std::size_t max_file_size = geometry_for(max_columns, no_margin).file_size;

} // namespace tavrin::image::bmp
