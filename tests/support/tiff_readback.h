// A TIFF file read back with libtiff: the fields tests look at and every
// row's stored bits. Header-only and free of GoogleTest and of the library's
// internals, so that a client of the public header alone can use it too.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

struct tiff_page {
    bool opened = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    std::uint32_t strips = 0;
    std::optional<float> x_resolution;
    std::optional<float> y_resolution;
    std::size_t row_bytes = 0;                   // libtiff's scanline size
    std::vector<std::uint8_t> rows;              // the rows read, `row_bytes` each
    std::optional<std::uint32_t> unreadable_row; // the first row libtiff could not give

    // The stored bit of pixel (y, x) of a 1-bit page, most significant bit
    // first; with MINISWHITE a set bit is black.
    bool bit(std::uint32_t y, int x) const {
        const std::uint8_t byte = rows[y * row_bytes + static_cast<std::size_t>(x / 8)];
        return ((byte >> (7 - x % 8)) & 1U) != 0;
    }
};

// The first directory of `file`; opened without strip chopping, so that
// `strips` counts the strips the file holds.
inline tiff_page read_tiff(const std::filesystem::path& file) {
    tiff_page page;
    TIFF* tiff = TIFFOpen(file.c_str(), "rc");
    if (tiff == nullptr) return page;
    page.opened = true;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.photometric);
    float resolution = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution) == 1) page.x_resolution = resolution;
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resolution) == 1) page.y_resolution = resolution;
    page.strips = TIFFNumberOfStrips(tiff);
    page.row_bytes = static_cast<std::size_t>(TIFFScanlineSize(tiff));
    page.rows.resize(page.row_bytes * page.height);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        if (TIFFReadScanline(tiff, page.rows.data() + y * page.row_bytes, y, 0) != 1) {
            page.unreadable_row = y;
            page.rows.resize(page.row_bytes * y); // only the rows read
            break;
        }
    }
    TIFFClose(tiff);
    return page;
}

// Where a page's pixels and the expected ones disagree: how many, and the
// first few as (row, column).
struct pixel_mismatch {
    std::size_t count = 0;
    std::vector<std::pair<std::uint32_t, int>> first;

    // "" when every pixel matched.
    std::string describe() const {
        if (count == 0) return "";
        std::string text = std::to_string(count) + " pixels differ, first at";
        for (const auto& [y, x] : first) text += " (" + std::to_string(y) + ", " + std::to_string(x) + ")";
        return text;
    }
};

// Compares the first `columns` columns of every row with `expected(y, x)`,
// which says whether pixel (y, x) is black (a set bit).
template <class Expected>
pixel_mismatch compare_pixels(const tiff_page& page, int columns, Expected expected, std::size_t keep = 5) {
    pixel_mismatch m;
    const std::size_t rows_read = page.row_bytes == 0 ? 0 : page.rows.size() / page.row_bytes;
    for (std::uint32_t y = 0; y < rows_read; ++y)
        for (int x = 0; x < columns; ++x)
            if (page.bit(y, x) != expected(y, x) && ++m.count <= keep) m.first.emplace_back(y, x);
    return m;
}

} // namespace tavrin::testing
