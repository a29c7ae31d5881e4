// TIFF and TIFF G4 files of one side, through libtiff: bitonal pictures as
// cheque image exchange expects them (little-endian TIFF 6.0, one strip,
// WhiteIsZero so a set bit is black as captured, 200 x 200 dots per inch,
// Orientation top left, one image file directory, no extra tags).
#pragma once

#include "image/rotation.h"
#include "protocol/geometry.h"

#include <cstdint>
#include <span>

namespace tavrin::image {

using geometry::dots_per_inch;

// Results of write_tiff_side: written, or a negative failure (never 0,
// which means success to Write_Data_Files' caller).
inline constexpr std::int32_t tiff_written = 1;
inline constexpr std::int32_t tiff_no_rows = -1;       // every row black, or G below 8
inline constexpr std::int32_t tiff_name_too_long = -2; // over 255 characters
inline constexpr std::int32_t tiff_cannot_create = -3; // no file could be made in the folder
inline constexpr std::int32_t tiff_encode_failed = -4; // libtiff refused the picture
inline constexpr std::int32_t tiff_write_failed = -5;  // writing, closing or renaming failed
inline constexpr std::int32_t tiff_bad_type = -6;      // not 32 or 33

// Which encoder makes a TIFF G4 strip: our own (t6_encoder.h; the same
// bytes, several times faster) or libtiff's, kept as the reference.
// `environment` reads TAVRIN_G4_ENCODER at each write: "libtiff" chooses
// libtiff's, anything else or nothing ours.
enum class g4_encoder { environment, own, libtiff };

// The choice TAVRIN_G4_ENCODER makes now: own or libtiff.
g4_encoder g4_encoder_in_environment();

struct tiff_side {
    std::span<const std::uint8_t> capture; // the side as captured (work_image)
    std::span<const std::uint8_t> upright; // its upright picture (upright_image)
    std::span<std::uint8_t> whole_picture; // room for the picture over all G columns
    int columns = 0;
    image::side side{};
    // Room for the encoded strip (libtiff's or ours, which also keeps its
    // list of changing elements here); longer strips are written as it
    // fills. Empty lets the encoder allocate its own.
    std::span<std::uint8_t> encoded_strip{};
    // whole_picture already holds the turned picture (G not a multiple of 8).
    bool whole_turned = false;
    // Room to compose the file in before it is written in one piece; empty,
    // or too small for the file, writes as libtiff goes.
    std::span<std::uint8_t> file_buffer{};
    g4_encoder encoder = g4_encoder::environment;
};

// Writes the side under `name`: all G columns, the rows below margin_end,
// CCITT Group 4 for file type 33, uncompressed for 32. The file is written
// under a temporary name in the same folder and renamed over `name` only when
// it is complete, so a failure never leaves a broken file, nor removes the
// file an earlier call wrote there.
std::int32_t write_tiff_side(const tiff_side& side, const char* name, std::int32_t file_type);

} // namespace tavrin::image
