/*
 * Checks the turn of a captured side into an upright picture, the bit-reversal table and the
 * search for the black margin at the top. A capture holds one column after another, with sensor
 * pixel 0 at the bottom of the picture; the turn produces packed rows from the top down, mirrored
 * for the back. The helper upright_of turns a side into a prefilled buffer of fixed size, so
 * comparing whole buffers also covers the bytes a turn must leave alone. Expected pixels are
 * worked by hand, read straight from the capture, or taken from a second turn. The parameterized
 * margin cases build their rows directly and do not depend on the turn.
 */
#include "image/bit_reversal.h"
#include "image/rotation.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin::image {
namespace {

using testing::bytes;
using testing::capture_size;

bytes upright_of(std::span<const std::uint8_t> capture, int columns, image::side side,
                 simd_level kernel = best_simd_level()) {
    bytes upright(capture_size, 0xA5); // not zero, so unwritten rows show
    rotate_side(kernel, capture, columns, side, upright);
    return upright;
}

// Rows are packed with no gap, so row r starts at r * b. Below 8 columns b is 0 and the result is
// empty.
bytes row_of(const bytes& upright, int columns, int r) {
    const std::size_t b = upright_row_bytes(columns);
    return {upright.begin() + static_cast<std::ptrdiff_t>(r * b),
            upright.begin() + static_cast<std::ptrdiff_t>((r + 1) * b)};
}

// The worked results: a single pixel lands in the row and byte the turn
// defines, for the front and the mirrored back.
TEST(Rotation, WorkedResults) {
    // Both widths give rows of two bytes: 23 / 8 is 2, and the last 7 columns are dropped. The
    // same expected bytes therefore serve both.
    for (const int columns : {16, 23}) {
        bytes capture(capture_size, 0);
        capture[column_bytes - 1] = 0x80; // column 0, sensor pixel 824
        const bytes front = upright_of(capture, columns, front_side);
        const bytes back = upright_of(capture, columns, back_side);
        for (int r = 0; r < sensor_pixels; ++r) {
            // Sensor pixel 824 lands in row 831 - 824 = 7. On the front, column 0 is the top bit
            // of byte 0; on the back it is mirrored over 16 pixels to x = 15, the low bit of byte
            // 1.
            const bytes expected_front = r == 7 ? bytes{0x80, 0x00} : bytes{0x00, 0x00};
            const bytes expected_back = r == 7 ? bytes{0x00, 0x01} : bytes{0x00, 0x00};
            ASSERT_EQ(row_of(front, columns, r), expected_front) << "G " << columns << " row " << r;
            ASSERT_EQ(row_of(back, columns, r), expected_back) << "G " << columns << " row " << r;
        }

        bytes column9(capture_size, 0);
        column9[9 * column_bytes] = 0x01; // column 9, sensor pixel 7
        // Row 831 - 7 = 824; x = 9 is byte 1, bit 0x80 >> 1 = 0x40.
        EXPECT_EQ(row_of(upright_of(column9, columns, front_side), columns, 824), (bytes{0x00, 0x40}));
    }
}

struct kernel_case {
    simd_level kernel;
    const char* name;
};

class RotationKernel : public ::testing::TestWithParam<kernel_case> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a kernel the processor lacks is
        // never called.
        if (!simd_available(GetParam().kernel)) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }
};

// Every kernel, on random sides of many widths (below 8, not a multiple of
// 8, partial vector units, the largest side), against the pixel-by-pixel
// definition of the turn, and byte for byte against the scalar kernel.
TEST_P(RotationKernel, MatchesPerPixelDefinition) {
    const bytes capture = testing::random_capture(7);
    // Widths 0 and 5 give rows of no bytes: the pixel loops do nothing, and the check at the end
    // requires the whole buffer to be untouched.
    for (const int columns : {0, 5, 8, 13, 16, 24, 40, 127, 128, 136, 1000, 1232, 1233, 2519, 2520}) {
        const int b = static_cast<int>(upright_row_bytes(columns));
        for (const image::side side : {front_side, back_side}) {
            const bytes upright = upright_of(capture, columns, side, GetParam().kernel);
            const bytes reference = upright_of(capture, columns, side, simd_level::scalar);
            // Compares the whole buffer, including what lies past the last row. For the scalar
            // case both sides come from the same kernel, so there the pixel loop below is the real
            // check.
            ASSERT_TRUE(std::equal(upright.begin(), upright.end(), reference.begin()))
                << "G " << columns << " side " << static_cast<int>(side);
            for (int r = 0; r < sensor_pixels; ++r) {
                for (int x = 0; x < 8 * b; ++x) {
                    // The back is mirrored over the 8 * b pixels kept, not over all columns. With
                    // 13 columns b is 1, so x = 0 comes from column 7 and columns 8 to 12 do not
                    // appear.
                    const int source = side == front_side ? x : 8 * b - 1 - x;
                    ASSERT_EQ(testing::picture_pixel(upright, upright_row_bytes(columns), r, x),
                              testing::sensor_pixel(capture, source, last_row - r))
                        << "G " << columns << " side " << static_cast<int>(side) << " pixel " << r << "," << x;
                }
            }
            // Nothing past the 832 rows is written.
            const auto end = static_cast<std::ptrdiff_t>(sensor_pixels * upright_row_bytes(columns));
            ASSERT_TRUE(std::all_of(upright.begin() + end, upright.end(), [](std::uint8_t v) { return v == 0xA5; }))
                << "G " << columns;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RotationKernel,
                         ::testing::Values(kernel_case{simd_level::scalar, "Scalar"},
                                           kernel_case{simd_level::sse2, "Sse2"},
                                           kernel_case{simd_level::avx2, "Avx2"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The picture over all G columns (for the TIFF files): the front keeps the
// last G mod 8 columns, the back is mirrored over G columns, and the bits
// past column G - 1 are white.
TEST(Rotation, WholeSideKeepsEveryColumn) {
    const bytes capture = testing::random_capture(11);
    for (const int columns : {5, 8, 13, 1233, 2519}) {
        const std::size_t row_bytes = whole_row_bytes(columns);
        for (const image::side side : {front_side, back_side}) {
            bytes picture(capture_size, 0xA5);
            rotate_whole_side(capture, columns, side, picture);
            for (int r = 0; r < sensor_pixels; ++r) {
                for (int x = 0; x < static_cast<int>(row_bytes) * 8; ++x) {
                    // The width test must come first: past the last column, columns - 1 - x is
                    // negative and would index outside the capture. With 13 columns, x = 0 on the
                    // back comes from column 12, where the whole-byte turn takes column 7.
                    const bool expected =
                        x < columns &&
                        testing::sensor_pixel(capture, side == front_side ? x : columns - 1 - x, last_row - r);
                    ASSERT_EQ(testing::picture_pixel(picture, row_bytes, r, x), expected)
                        << "G " << columns << " side " << static_cast<int>(side) << " pixel " << r << "," << x;
                }
            }
        }
    }
}

TEST(Rotation, BackIsFrontMirroredOverWholeBytes) {
    const bytes capture = testing::random_capture(3);
    // 1237 is 154 * 8 + 5, so b is 154 and both sides leave out the last 5 columns.
    const int columns = 1237;
    const std::size_t b = upright_row_bytes(columns);
    const bytes front = upright_of(capture, columns, front_side);
    const bytes back = upright_of(capture, columns, back_side);
    for (std::size_t r = 0; r < sensor_pixels; ++r) {
        for (std::size_t k = 0; k < b; ++k) {
            // Mirroring a row reverses the order of its bytes and the bits within each byte, so
            // byte k of the front matches byte b - 1 - k of the back once its bits are reversed.
            ASSERT_EQ(bit_reversal[back[r * b + (b - 1 - k)]], front[r * b + k]) << r << "," << k;
        }
    }
}

// Any side other than 1 is the back.
TEST(Rotation, OtherSideValuesAreTheBack) {
    const bytes capture = testing::random_capture(5);
    EXPECT_EQ(upright_of(capture, 64, static_cast<side>(7)), upright_of(capture, 64, back_side));
    EXPECT_EQ(upright_of(capture, 64, static_cast<side>(0)), upright_of(capture, 64, back_side));
}

TEST(Rotation, ColumnsBeyondTheCaptureAreNotRead) {
    // A span shorter than G columns limits the turn to the columns it holds.
    const bytes capture = testing::random_capture(9);
    const std::span<const std::uint8_t> sixteen(capture.data(), 16 * column_bytes);
    // Equality over the whole buffer means the row width must follow the limited count too: rows
    // are 2 bytes apart, as for 16 columns, not the 315 that 2520 columns would give.
    EXPECT_EQ(upright_of(sixteen, 2520, front_side), upright_of(capture, 16, front_side));
}

TEST(BitReversal, ReversesEveryByte) {
    // These two values fix the direction. A table that maps every byte to itself would also pass
    // both checks in the loop below.
    EXPECT_EQ(bit_reversal[0x01], 0x80);
    EXPECT_EQ(bit_reversal[0x0F], 0xF0);
    for (unsigned v = 0; v < 256; ++v) {
        ASSERT_EQ(bit_reversal[bit_reversal[v]], v);
        ASSERT_EQ(__builtin_popcount(bit_reversal[v]), __builtin_popcount(v));
    }
}

struct margin_case {
    const char* name;
    int columns;
    int black_rows;     // rows of 0xFF at the top
    bool one_gap_below; // the next row has one 0xFE byte
    // Index of the last row of the margin, counted from 0, or no_margin when row 0 is not all
    // black.
    int expected;
};

class MarginEnd : public ::testing::TestWithParam<margin_case> {};

TEST_P(MarginEnd, FindsTheLastAllBlackRowAtTheTop) {
    const margin_case& c = GetParam();
    const std::size_t b = upright_row_bytes(c.columns);
    bytes upright(capture_size, 0x00);
    std::fill_n(upright.begin(), static_cast<std::size_t>(c.black_rows) * b, std::uint8_t{0xFF});
    if (c.one_gap_below) {
        std::fill_n(upright.begin() + static_cast<std::ptrdiff_t>(c.black_rows * b), b, std::uint8_t{0xFF});
        // Clears one pixel in the middle of the row, so a search that looks only at the row's ends
        // would miss it. With 10 black rows of 154 bytes, this is byte 77 of row 10, and the
        // margin must still end at row 9.
        upright[c.black_rows * b + b / 2] = 0xFE;
        // Black rows further down do not extend the margin.
        std::fill_n(upright.begin() + static_cast<std::ptrdiff_t>((c.black_rows + 1) * b), 5 * b, std::uint8_t{0xFF});
    }
    // Below 8 columns a row has no bytes, so every row counts as all black and the answer is
    // last_row, although the buffer is all zero.
    EXPECT_EQ(find_margin_end(upright, c.columns), c.expected);
}

// The Cases prefix keeps this suite's name apart from the plain MarginEnd test below, which does
// not use the fixture class.
INSTANTIATE_TEST_SUITE_P(Cases, MarginEnd,
                         ::testing::Values(margin_case{"NoBlackRow", 1232, 0, false, no_margin},
                                           margin_case{"Row0NotAllBlack", 1232, 0, true, no_margin},
                                           margin_case{"TenRowsThenFe", 1232, 10, true, 9},
                                           margin_case{"FortyTwoRows", 1232, 42, false, 41},
                                           margin_case{"EveryRow", 1232, sensor_pixels, false, last_row},
                                           margin_case{"BelowEightColumns", 7, 0, false, last_row},
                                           margin_case{"ThirteenColumns", 13, 3, true, 2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Runs the turn and the search together, which works only if both use the same row width for the
// same column count.
TEST(MarginEnd, FromTurnedSides) {
    EXPECT_EQ(find_margin_end(upright_of(bytes(capture_size, 0xFF), 1232, back_side), 1232), last_row);
    EXPECT_EQ(find_margin_end(upright_of(bytes(capture_size, 0x00), 1232, front_side), 1232), no_margin);
}

} // namespace
} // namespace tavrin::image
