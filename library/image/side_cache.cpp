#include "image/side_cache.h"

#include "image/rotation.h"

#include <algorithm>
#include <cstring>

namespace tavrin::image {

side_image& prepare_side(image_state& image, std::span<const std::uint8_t> capture, int columns, image::side side,
                         std::uint64_t generation, turned_images needed) {
    const std::size_t slot = side == front_side ? front_slot : back_slot;
    side_image& s = image.sides[slot];
    image.last_slot = slot;
    // Only the side's own columns: nothing reads work_image beyond them, and
    // the raw file takes its bytes from the capture buffer itself.
    const std::size_t work_bytes =
        std::min({capture.size(), s.work_image.size(), static_cast<std::size_t>(columns) * column_bytes});
    const bool same_capture = generation != 0 && s.generation == generation && s.source == capture.data() &&
                              s.columns == columns && s.work_bytes == work_bytes;
    if (!same_capture) {
        std::memcpy(s.work_image.data(), capture.data(), work_bytes);
        s.generation = generation;
        s.source = capture.data();
        s.columns = columns;
        s.work_bytes = work_bytes;
        s.turned = false;
        s.whole_turned = false;
    }
    const std::span<const std::uint8_t> work(s.work_image.data(), work_bytes);
    if (needed != turned_images::none && !s.turned) {
        rotate_side(work, columns, side, s.upright_image);
        s.turned = true;
    }
    if (needed == turned_images::whole && !s.whole_turned && whole_row_bytes(columns) != upright_row_bytes(columns)) {
        rotate_whole_side(work, columns, side, s.whole_picture);
        s.whole_turned = true;
    }
    return s;
}

} // namespace tavrin::image
