// Pictures and captured sides for the image tests, defined pixel by pixel,
// independently of the block kernels.
#pragma once

#include "image/rotation.h"

#include <gtest/gtest.h>

#include "bmp_readback.h"
#include "temp_folder.h"
#include "tiff_readback.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace tavrin::image::testing {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t capture_size = geometry::capture_buffer_size;

// Sensor pixel s of captured column x.
inline bool sensor_pixel(std::span<const std::uint8_t> capture, int x, int s) {
    const std::uint8_t byte = capture[static_cast<std::size_t>(x) * column_bytes + static_cast<std::size_t>(s / 8)];
    return ((byte >> (7 - s % 8)) & 1U) != 0;
}

inline void set_sensor_pixel(std::span<std::uint8_t> capture, int x, int s) {
    capture[static_cast<std::size_t>(x) * column_bytes + static_cast<std::size_t>(s / 8)] |=
        static_cast<std::uint8_t>(0x80U >> (s % 8));
}

// Pixel (r, x) of a 1-bit picture with rows of `row_bytes`.
inline bool picture_pixel(std::span<const std::uint8_t> picture, std::size_t row_bytes, int r, int x) {
    const std::uint8_t byte = picture[static_cast<std::size_t>(r) * row_bytes + static_cast<std::size_t>(x / 8)];
    return ((byte >> (7 - x % 8)) & 1U) != 0;
}

// A capture buffer of random bytes (the whole buffer, as a real one is).
inline bytes random_capture(unsigned seed) {
    std::mt19937 random(seed);
    bytes capture(capture_size);
    for (auto& b : capture) {
        b = static_cast<std::uint8_t>(random());
    }
    return capture;
}

// An upright picture as a person sees the side: 832 rows of `columns`
// pixels, true for black.
struct upright_picture {
    int columns = 0;
    std::vector<bool> black; // row-major
    bool at(int r, int x) const { return black[static_cast<std::size_t>(r) * columns + x]; }
};

// A cheque-like picture: a black margin of `margin_rows` rows at the top,
// then text-like strokes and noise on white.
inline upright_picture cheque_picture(int columns, int margin_rows, unsigned seed) {
    upright_picture p{columns, std::vector<bool>(static_cast<std::size_t>(columns) * sensor_pixels)};
    std::mt19937 random(seed);
    for (int r = 0; r < sensor_pixels; ++r) {
        for (int x = 0; x < columns; ++x) {
            bool black = r < margin_rows;
            if (!black) {
                const bool stroke = (r / 12) % 5 == 1 && (x / 3) % 7 < 3;
                const bool frame = x == 0 || x == columns - 1 || r == sensor_pixels - 1;
                black = stroke || frame || random() % 29 == 0;
            }
            p.black[static_cast<std::size_t>(r) * columns + x] = black;
        }
    }
    return p;
}

// The captured column order the scanner delivers for an upright picture:
// front, column x sensor pixel s is upright pixel (831 - s, x); back, it is
// upright pixel (831 - s, G - 1 - x).
inline bytes capture_of(const upright_picture& p, image::side side) {
    bytes capture(capture_size);
    for (int x = 0; x < p.columns; ++x) {
        const int source_x = side == front_side ? x : p.columns - 1 - x;
        for (int s = 0; s < sensor_pixels; ++s) {
            if (p.at(last_row - s, source_x)) {
                set_sensor_pixel(capture, x, s);
            }
        }
    }
    return capture;
}

using tavrin::testing::temp_folder;

using tavrin::testing::bmp_pixels_at;
using tavrin::testing::bmp_preview;
using tavrin::testing::compare_pixels;
using tavrin::testing::read_bmp;
using tavrin::testing::read_file;
using tavrin::testing::read_tiff;
using tavrin::testing::tiff_page;

} // namespace tavrin::image::testing
