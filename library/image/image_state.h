// State of the image writers: the work copy of one captured side, its
// upright image and the file format chosen last. Fixed sizes, zero at load.
#pragma once

#include "commands/command_state.h"
#include "image/bmp_layout.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::image {

inline constexpr std::size_t image_buffer_size = commands::capture_buffer_size;
using image_buffer = std::array<std::uint8_t, image_buffer_size>;

using preview_buffer = std::array<std::uint8_t, bmp::max_file_size>;

struct image_format {
    std::int32_t file_type = 0;
    std::int32_t sides = 0;
};

struct image_state {
    // The columns of the last side written (G x 104 bytes; the rest is not
    // part of the image and is left as it was).
    image_buffer work_image{};
    // The upright image of the last side turned: every type but raw, which
    // needs no turn.
    image_buffer upright_image{};
    // The TIFF picture over all G columns, when G is not a multiple of 8
    // (otherwise it is upright_image itself).
    image_buffer whole_picture{};
    // libtiff's output buffer for a G4 strip, so that each file does not
    // allocate (and page in) one of its own; longer output is flushed as it
    // fills.
    image_buffer encoded_strip{};
    // A BMP preview file, composed here and written in one piece.
    preview_buffer preview_file{};
    image_format format{};
};

} // namespace tavrin::image
