// The image tests of one side: where the document lies in the picture, and
// each measure held against its limit.
#pragma once

#include "check_limits.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::checks {

// A 1-bit picture, a set bit black, the first pixel in the top bit.
struct bitonal {
    const std::uint8_t* rows = nullptr;
    int width = 0;
    int height = 0;
    std::size_t row_bytes = 0;
    double x_dpi = 200;
    double y_dpi = 200;

    bool black(int row, int column) const {
        return (rows[static_cast<std::size_t>(row) * row_bytes + static_cast<std::size_t>(column) / 8] >>
                (7 - column % 8)) &
               1U;
    }
    // Black pixels of `row` in columns [from, to).
    int count_row(int row, int from, int to) const;
    // Black pixels of `column` in rows [from, to).
    int count_column(int column, int from, int to) const;
};

// The document's rectangle in the picture, [top, bottom) x [left, right).
struct region {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    bool empty() const { return bottom <= top || right <= left; }
    int rows() const { return bottom - top; }
    int columns() const { return right - left; }
};

enum edge { top_edge, bottom_edge, left_edge, right_edge };

struct document_found {
    region area;
    // Per edge: the background beyond it is dark (black), so the paper's
    // own edge shows; otherwise the document is bounded by its print.
    std::array<bool, 4> dark{};
    bool found() const { return !area.empty(); }
};

document_found find_document(const bitonal& side);

struct test_result {
    int result = 0; // 0 not tested, 1 pass, 2 fail
    int axis = 0;   // 0 none, 1 width, 2 height
    double value = 0;
    double limit = 0;
};

inline constexpr int test_count = 13;

struct side_results {
    std::array<test_result, test_count> tests{};
    double width_inches = 0;
    double height_inches = 0;
    bool dark_background = false;
};

// `g4_bytes` < 0: the side is coded as a G4 file to learn its size.
side_results check_side(const limits& l, int which, const bitonal& side, std::int64_t g4_bytes);
// front_rear_mismatch on both sides' results.
void check_mismatch(const limits& l, side_results& front, side_results& back);

// 32 x 16 cells over the document: a bit for each cell holding more ink
// than the document's mean.
inline constexpr int fingerprint_columns = 32;
inline constexpr int fingerprint_rows = 16;
std::array<std::uint8_t, fingerprint_columns * fingerprint_rows / 8> fingerprint(const bitonal& side);

} // namespace tavrin::checks
