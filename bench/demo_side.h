// The demo cheque's side as the scanner sends it, for the benchmarks.
#pragma once

#include "protocol/geometry.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin::bench {

// A side of the demo cheque widened or cut to G columns (repeating the
// cheque), in a whole capture buffer.
inline std::vector<std::uint8_t> cheque_side(int columns, bool back) {
    const tavrin::virt::document cheque = tavrin::virt::demo_cheque();
    const std::vector<std::uint8_t> once = tavrin::virt::scanner_columns(
        back ? cheque.back : cheque.front, back, static_cast<int>(geometry::column_bytes), cheque.front.width);
    std::vector<std::uint8_t> side(geometry::capture_buffer_size, 0);
    for (std::size_t at = 0; at < static_cast<std::size_t>(columns) * geometry::column_bytes; at += once.size()) {
        std::memcpy(side.data() + at, once.data(), std::min(once.size(), side.size() - at));
    }
    return side;
}

} // namespace tavrin::bench
