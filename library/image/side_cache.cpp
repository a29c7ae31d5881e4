#include "image/side_cache.h"

#include "image/rotation.h"

#include <algorithm>
#include <cstring>

namespace tavrin::image {

namespace {

// Makes `copy` equal to the first `size` bytes of `capture` and says whether
// it differed. Piece by piece, each piece copied only when it differs and
// while it is still in L1 from the comparison: an unchanged side costs one
// reading, a new one little more than a copy.
bool refresh_copy(std::uint8_t* copy, const std::uint8_t* capture, std::size_t size) {
    constexpr std::size_t piece = 4096; // small enough to stay in L1 from compare to copy
    bool changed = false;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t part = std::min(piece, size - at);
        if (std::memcmp(copy + at, capture + at, part) != 0) {
            std::memcpy(copy + at, capture + at, part);
            changed = true;
        }
    }
    return changed;
}

} // namespace

// Brings the side's slot up to date with `capture` and makes the turned
// images `needed`. The four passes of a document write the same captures, so
// a slot whose copy still equals the capture's columns keeps the images
// turned for an earlier pass; any other capture, or any change to one, is
// copied and turned afresh.
side_image& prepare_side(image_state& image, std::span<const std::uint8_t> capture, int columns, image::side side,
                         turned_images needed) {
    const std::size_t slot = side == front_side ? front_slot : back_slot;
    side_image& s = image.sides[slot];
    image.last_slot = slot;
    // Only the side's own columns: nothing reads work_image beyond them, and
    // the raw file takes its bytes from the capture buffer itself.
    const std::size_t work_bytes =
        std::min({capture.size(), s.work_image.size(), static_cast<std::size_t>(columns) * column_bytes});
    const bool changed = refresh_copy(s.work_image.data(), capture.data(), work_bytes);
    if (changed || s.columns != columns || s.work_bytes != work_bytes) {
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
