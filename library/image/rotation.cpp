#include "image/rotation.h"

#include "image/bit_reversal.h"
#include "image/rotation_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavrin::image {

namespace {

using kernels::block_run;

// Columns of the side that both buffers have room for.
int usable_columns(int columns, std::size_t capture_size) {
    const auto held = static_cast<int>(std::min<std::size_t>(capture_size / column_bytes, max_columns));
    return std::clamp(columns, 0, held);
}

bool picture_fits(std::size_t picture_size, std::size_t row_bytes) { return picture_size >= row_bytes * sensor_pixels; }

// Whether `count` bytes from `bytes` are all 0xFF, compared a whole row of
// the widest picture at a time rather than byte by byte.
constexpr std::uint8_t black_byte = 0xFF;

bool all_black(const std::uint8_t* bytes, std::size_t count) {
    static constexpr auto black_row = [] {
        std::array<std::uint8_t, upright_row_bytes(max_columns)> row{};
        row.fill(black_byte);
        return row;
    }();
    while (count > 0) {
        const std::size_t part = std::min(count, black_row.size());
        if (std::memcmp(bytes, black_row.data(), part) != 0) {
            return false;
        }
        bytes += part;
        count -= part;
    }
    return true;
}

// Hands the whole units of the run to `kernel` and the groups left over to
// the scalar kernel. Back: the leftover groups are the run's last ones, so
// their bytes come first in each row.
void turn(simd_level kernel, const block_run& run) {
    int unit = kernels::scalar_unit_groups;
    void (*vector_kernel)(const block_run&) = kernels::turn_scalar;
#if defined(__x86_64__)
    if (kernel == simd_level::avx2) {
        unit = kernels::avx2_unit_groups;
        vector_kernel = kernels::turn_avx2;
    } else if (kernel == simd_level::sse2) {
        unit = kernels::sse2_unit_groups;
        vector_kernel = kernels::turn_sse2;
    }
#else
    (void)kernel;
#endif
    const int whole = run.groups - run.groups % unit;
    const int rest = run.groups - whole;
    const std::size_t rest_columns = static_cast<std::size_t>(whole) * pixels_per_byte;
    if (whole > 0) {
        block_run head = run;
        head.groups = whole;
        head.rows = run.rows + (run.mirror ? rest : 0);
        vector_kernel(head);
    }
    if (rest > 0) {
        block_run tail = run;
        tail.first_column = run.first_column + rest_columns * column_bytes;
        tail.groups = rest;
        tail.rows = run.rows + (run.mirror ? 0 : whole);
        kernels::turn_scalar(tail);
    }
}

// The group of fewer than 8 columns at the end of a side, over all G
// columns. `first` is the group's first column, `count` how many of its 8
// columns exist; `lead` blank columns come before them (the back's group, seen
// in mirror order, starts with the blank padding). Stores byte `byte` of
// every row, bits past the picture 0.
void turn_partial_group(const std::uint8_t* first, int count, int lead, bool mirror, std::uint8_t* rows,
                        std::size_t stride, std::size_t byte) {
    std::array<std::uint8_t, column_bytes * pixels_per_byte> group{};
    for (int i = 0; i < count; ++i) {
        std::copy_n(first + static_cast<std::size_t>(i) * column_bytes, column_bytes,
                    group.data() + static_cast<std::size_t>(lead + i) * column_bytes);
    }
    const block_run run{group.data(), 1, mirror, rows + byte, stride};
    kernels::turn_scalar(run);
}

} // namespace

void rotate_side(simd_level kernel, std::span<const std::uint8_t> capture, int columns, image::side side,
                 std::span<std::uint8_t> upright) {
    if (!simd_available(kernel)) {
        kernel = simd_level::scalar;
    }
    columns = usable_columns(columns, capture.size());
    const std::size_t row_bytes = upright_row_bytes(columns);
    if (row_bytes == 0 || !picture_fits(upright.size(), row_bytes)) {
        return;
    }
    turn(kernel, block_run{capture.data(), static_cast<int>(row_bytes), side != front_side, upright.data(), row_bytes});
}

void rotate_side(std::span<const std::uint8_t> capture, int columns, image::side side,
                 std::span<std::uint8_t> upright) {
    rotate_side(best_simd_level(), capture, columns, side, upright);
}

void rotate_whole_side(std::span<const std::uint8_t> capture, int columns, image::side side,
                       std::span<std::uint8_t> picture) {
    columns = usable_columns(columns, capture.size());
    const std::size_t row_bytes = whole_row_bytes(columns);
    if (row_bytes == 0 || !picture_fits(picture.size(), row_bytes)) {
        return;
    }
    const int whole_groups = columns / pixels_per_byte;
    const int left = columns % pixels_per_byte;
    const bool mirror = side != front_side;
    const std::uint8_t* first = capture.data();
    if (left == 0) {
        turn(best_simd_level(), block_run{first, whole_groups, mirror, picture.data(), row_bytes});
        return;
    }
    if (!mirror) {
        turn(best_simd_level(), block_run{first, whole_groups, false, picture.data(), row_bytes});
        turn_partial_group(first + static_cast<std::size_t>(whole_groups) * pixels_per_byte * column_bytes, left, 0,
                           false, picture.data(), row_bytes, row_bytes - 1);
        return;
    }
    // Back: mirrored over G columns, as if 8 - left blank columns came before
    // column 0. The first (partial) group is then columns 0 to left - 1 and
    // lands in each row's last byte; the whole groups start at column left.
    const int blank = pixels_per_byte - left;
    turn_partial_group(first, left, blank, true, picture.data(), row_bytes, row_bytes - 1);
    turn(best_simd_level(), block_run{first + static_cast<std::size_t>(left) * column_bytes, whole_groups, true,
                                      picture.data(), row_bytes});
}

int find_margin_end(std::span<const std::uint8_t> upright, int columns) {
    const std::size_t row_bytes = upright_row_bytes(columns);
    if (row_bytes == 0) {
        return last_row;
    }
    const std::size_t rows = std::min<std::size_t>(upright.size() / row_bytes, sensor_pixels);
    int margin_end = no_margin;
    for (std::size_t r = 0; r < rows && all_black(upright.data() + r * row_bytes, row_bytes); ++r) {
        margin_end = static_cast<int>(r);
    }
    return margin_end;
}

} // namespace tavrin::image
