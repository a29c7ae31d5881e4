// A file's bytes, and a BMP preview read back from them: the header fields
// tests look at and the 8-bit pixels, rows counted from the top. Header-only
// and free of GoogleTest and of the library's internals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tavrin::testing {

// Every byte of `path`; empty when it cannot be read.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::vector<std::uint8_t> content;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            content.push_back(static_cast<std::uint8_t>(c));
        }
        std::fclose(f);
    }
    return content;
}

// The previews' layout: file header, 40-byte info header and a palette of
// 256 colours, then the pixels.
inline constexpr std::size_t bmp_pixels_at = 1078;

struct bmp_preview {
    std::vector<std::uint8_t> file;

    // Little-endian fields at byte `at`.
    std::uint32_t u32(std::size_t at) const {
        return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 |
               static_cast<std::uint32_t>(file.at(at + 3)) << 24;
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(file.at(at) | file.at(at + 1) << 8); }

    int width() const { return static_cast<int>(u32(18)); }
    int height() const { return static_cast<int>(u32(22)); }
    // Rows are padded to whole 4-byte words.
    std::size_t stride() const { return (static_cast<std::size_t>(width()) + 3) / 4 * 4; }
    // The size a preview of this header's width and height has.
    std::size_t expected_size() const { return bmp_pixels_at + stride() * static_cast<std::size_t>(height()); }
    // Pixel k of row n counted from the top (the file stores the bottom row
    // first), in a preview of `height` rows and `stride` bytes a row.
    std::uint8_t pixel(int n, int k, int rows, std::size_t row_stride) const {
        return file.at(bmp_pixels_at + static_cast<std::size_t>(rows - 1 - n) * row_stride +
                       static_cast<std::size_t>(k));
    }
    std::uint8_t pixel(int n, int k) const { return pixel(n, k, height(), stride()); }
};

inline bmp_preview read_bmp(const std::filesystem::path& path) { return {read_file(path)}; }

} // namespace tavrin::testing
