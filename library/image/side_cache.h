// The per-side cache of turned images: a side's work copy of its capture,
// and its upright and whole pictures, kept while the capture stays the same.
#pragma once

#include "image/image_state.h"
#include "image/rotation.h"

#include <cstdint>
#include <span>

namespace tavrin::image {

// The turned images a pass needs of a side besides its copy.
enum class turned_images { none, upright, whole };

// Brings the side's slot up to date with `capture` and makes the turned
// images `needed`. The four passes of a document write the same captures, so
// a slot that holds this capture (the same `generation`, buffer and columns)
// keeps the images turned for an earlier pass; any other capture, or
// generation 0, is copied and turned afresh.
side_image& prepare_side(image_state& image, std::span<const std::uint8_t> capture, int columns, image::side side,
                         std::uint64_t generation, turned_images needed);

} // namespace tavrin::image
