// T.6 (CCITT Group 4) coding of bitonal rows, made to give exactly the bytes
// libtiff's own encoder gives for the same rows, several times faster: the
// TIFF G4 writer codes its strip here and hands it to libtiff as a raw strip.
//
// The strip is what libtiff writes for Compression 4, FillOrder 1 (the first
// pixel in a byte's most significant bit), no T6Options: the rows coded
// two-dimensionally against the row above (the first against a white row),
// with no end-of-line codes and no alignment, then the end-of-facsimile block
// (two EOLs, 000000000001 twice), the last byte filled with zero bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavrin::image {

// The rows to code: `height` rows of `width` pixels, `row_bytes` apart, the
// first pixel in the most significant bit, a set bit black (WhiteIsZero).
// Bits past the last pixel of a row are not read as pixels.
struct t6_picture {
    std::span<const std::uint8_t> rows;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t row_bytes = 0;
};

// Where the strip goes. It is composed in `room`; whenever the room is full,
// `drain` is handed the bytes composed so far and the room is reused, so a
// strip of any size needs only a fixed room. `drain` may be null when the
// room is known to be large enough; false from it ends the coding.
struct t6_output {
    std::span<std::uint8_t> room;
    bool (*drain)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
    void* context = nullptr;
};

// The room must hold at least this many bytes.
inline constexpr std::size_t t6_min_room = 64;

// Each row's list of changing elements ends in copies of the width, which
// the walk over the list may read past its last change.
inline constexpr std::size_t t6_row_ends = 12;

// The working room (in 32-bit elements) for the changing elements of two rows
// of `width` pixels, the row's and its reference line's: every pixel of a
// row may be one, and the ends follow.
constexpr std::size_t t6_changes_room(std::uint32_t width) {
    constexpr std::size_t lists = 2;
    return lists * (static_cast<std::size_t>(width) + t6_row_ends);
}

// Codes `picture` into `output`; gives the number of bytes left in the room
// at the end (the strip's last piece, never drained), or nothing when the
// picture or the rooms are not valid (width 0 or over 2^31 - 4, rows or room
// too small) or `drain` failed or was needed and missing.
std::optional<std::size_t> encode_t6(const t6_picture& picture, std::span<std::uint32_t> changes,
                                     const t6_output& output);

} // namespace tavrin::image
