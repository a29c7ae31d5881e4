// State of the image writers: the work copy of one captured side, its
// upright image and the file format chosen last. Fixed sizes, zero at load.
#pragma once

#include "commands/command_state.h"

#include <array>
#include <cstdint>

namespace tavrin::image {

inline constexpr std::size_t image_buffer_size = commands::capture_buffer_size;
using image_buffer = std::array<std::uint8_t, image_buffer_size>;

struct image_format {
    std::int32_t file_type = 0;
    std::int32_t sides = 0;
};

struct image_state {
    image_buffer work_image{};
    image_buffer upright_image{};
    image_format format{};
};

} // namespace tavrin::image
