// State of the image writers: for each side the work copy of its capture and
// its turned images, and the file format chosen last. Fixed sizes, zero at
// load. The large buffers have no initialiser of their own, so that building
// the library's table (in storage that is zero already) touches none of
// their pages; a state made with {} or () is zeroed whole.
#pragma once

#include "protocol/geometry.h"
#include "image/bmp_layout.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::image {

inline constexpr std::size_t image_buffer_size = geometry::capture_buffer_size;
using image_buffer = std::array<std::uint8_t, image_buffer_size>;

using preview_buffer = std::array<std::uint8_t, bmp::max_file_size>;

// A TIFF file as composed before it is written: room for the largest
// uncompressed picture (a full capture buffer) and its header and directory.
inline constexpr std::size_t tiff_header_room = 4096;
using tiff_file_buffer = std::array<std::uint8_t, image_buffer_size + tiff_header_room>;

struct image_format {
    std::int32_t file_type = 0;
    std::int32_t sides = 0;
};

// One side as the writers last saw it. A later pass uses the turned images
// again while the capture is the same one (its generation, its buffer and
// its columns); the bytes are never compared.
struct side_image {
    // The side's columns as last written (G x 104 bytes, `work_bytes`; the rest is
    // not part of the image and is left as it was).
    image_buffer work_image;
    // Its upright image, once `turned`.
    image_buffer upright_image;
    // The picture over all G columns, once `whole_turned`; only made when G
    // is not a multiple of 8 (otherwise it is upright_image itself).
    image_buffer whole_picture;
    int columns = 0;
    std::size_t work_bytes = 0;
    std::uint64_t generation = 0;         // of the capture copied; 0: none kept
    const std::uint8_t* source = nullptr; // the capture buffer copied
    bool turned = false;
    bool whole_turned = false;
};

inline constexpr std::size_t front_slot = 0;
inline constexpr std::size_t back_slot = 1;
inline constexpr std::size_t side_slots = 2; // the front's and the back's

struct image_state {
    std::array<side_image, side_slots> sides;
    // The slot of the side processed last: its work_image and upright_image
    // are the work copy and upright image of that side.
    std::size_t last_slot = front_slot;
    // libtiff's output buffer for a G4 strip, so that each file does not
    // allocate (and page in) one of its own; longer output is flushed as it
    // fills.
    image_buffer encoded_strip;
    // A BMP preview file, composed here and written in one piece.
    preview_buffer preview_file;
    // A TIFF file, likewise (libtiff writes it in many small pieces).
    tiff_file_buffer tiff_file;
    image_format format{};
};

} // namespace tavrin::image
