// The conformance check's own T.6 decoder gives the rows libtiff's encoder
// coded, and says where a strip goes wrong.
#include "checks_support.h"
#include "t6_decoder.h"
#include "temp_folder.h"

#include <tiffio.h>

#include <cstring>
#include <random>

namespace tavrin::checks::testing {
namespace {

// The strip libtiff codes for `p` (Compression 4, one strip).
std::vector<std::uint8_t> libtiff_strip(const picture& p) {
    tavrin::testing::temp_folder folder;
    const auto path = folder.file("strip.tif");
    TIFF* t = TIFFOpen(path.c_str(), "wl");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.row_bytes()));
    for (int r = 0; r < p.height; ++r) {
        std::memcpy(row.data(), p.bits.data() + r * p.row_bytes(), row.size());
        TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(r), 0);
    }
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
    TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
    return strip;
}

picture noise(int width, int height, unsigned seed) {
    picture p = blank(width, height);
    std::mt19937 random(seed);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (random() % 3 == 0) p.set(r, c);
    return p;
}

TEST(T6Decoder, GivesTheRowsLibtiffCoded) {
    std::vector<picture> pictures{read_pbm("good_a_front.pbm"), read_pbm("skew_front.pbm"), noise(1001, 57, 1),
                                  noise(9, 40, 2), blank(2600, 3)};
    picture black = blank(77, 5);
    for (auto& b : black.bits) b = 0xFF;
    for (int r = 0; r < black.height; ++r)
        black.bits[static_cast<std::size_t>((r + 1) * black.row_bytes() - 1)] &= 0xF8;
    pictures.push_back(black);
    for (const auto& p : pictures) {
        const auto strip = libtiff_strip(p);
        std::vector<std::uint8_t> rows;
        const auto out =
            decode_t6(strip, static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height), &rows);
        EXPECT_TRUE(out.rows_ok && out.end_ok) << p.width << " x " << p.height << ": " << out.problem;
        EXPECT_EQ(rows, p.bits) << p.width << " x " << p.height;
    }
}

TEST(T6Decoder, SaysWhereAStripGoesWrong) {
    const picture p = noise(200, 30, 5);
    const auto strip = libtiff_strip(p);
    // Asked for more rows than coded: the end block comes early.
    auto more = decode_t6(strip, 200, 31);
    EXPECT_FALSE(more.rows_ok);
    EXPECT_EQ(more.rows, 30U);
    EXPECT_NE(more.problem.find("after 30 of 31 rows"), std::string::npos) << more.problem;
    // Cut in half: the data ends inside a row.
    auto half = decode_t6(std::span(strip).first(strip.size() / 2), 200, 30);
    EXPECT_FALSE(half.rows_ok);
    EXPECT_LT(half.rows, 30U);
    EXPECT_LE(half.byte, strip.size() / 2);
    // Fewer rows asked for: rows decode, but no end block follows them.
    auto fewer = decode_t6(strip, 200, 29);
    EXPECT_TRUE(fewer.rows_ok);
    EXPECT_FALSE(fewer.end_ok);
    // Garbage: all ones is no mode code after the first V0s run out of row.
    const std::vector<std::uint8_t> zeros(40, 0);
    EXPECT_FALSE(decode_t6(zeros, 200, 30).rows_ok);
}

} // namespace
} // namespace tavrin::checks::testing
