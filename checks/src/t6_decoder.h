// A strict decoder of T.6 (CCITT Group 4) strips, FillOrder 1. libtiff's
// own decoder forgives a strip that runs out early or lacks its
// end-of-facsimile block (it fills the rest of the strip and says nothing),
// and both are faults the exchange rules reject, so the conformance check
// decodes the strip itself and reports where it went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::checks {

struct t6_outcome {
    std::uint32_t rows = 0; // rows decoded in full
    bool rows_ok = false;   // exactly the rows asked for, each code valid
    bool end_ok = false;    // then the end-of-facsimile block and only zero fill
    std::string problem;    // what went wrong, when something did
    std::size_t byte = 0;   // where in the strip (byte offset) it went wrong
};

// Decodes `height` rows of `width` pixels. With `rows` given, the decoded
// rows go there, (width + 7) / 8 bytes each, a set bit black.
t6_outcome decode_t6(std::span<const std::uint8_t> strip, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t>* rows = nullptr);

} // namespace tavrin::checks
