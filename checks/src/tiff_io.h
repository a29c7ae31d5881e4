// libtiff's side of the checks: a side's size as a G4 file, and TIFF files
// read into 1-bit rows.
#pragma once

#include "side_analysis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::checks {

// The bytes of `side` written as a one-strip TIFF G4 file (as a scanner's
// image view is exchanged); -1 when libtiff refuses it.
std::int64_t g4_file_size(const bitonal& side);

struct image {
    std::vector<std::uint8_t> rows;
    int width = 0;
    int height = 0;
    std::size_t row_bytes = 0;
    double x_dpi = 200;
    double y_dpi = 200;
    std::int64_t g4_bytes = -1; // the file's size when it is G4
    bitonal view() const { return {rows.data(), width, height, row_bytes, x_dpi, y_dpi}; }
};

// The first page of a bitonal TIFF file; nullopt with `why` when it cannot
// be read or is not 1 bit.
std::optional<image> read_tiff(const std::string& path, std::string& why);

} // namespace tavrin::checks
