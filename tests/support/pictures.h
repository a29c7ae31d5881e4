// Pictures of the virtual scanner's documents for tests: a deterministic
// pattern, seeded noise, PBM writers, and the scanner's column order worked
// out pixel by pixel from the upright rules (both ways), independently of the
// model's encoder and of the library's rotation.
#pragma once

#include "virtual/scenario.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tavrin::virt::testing {

inline void set_pixel(picture& p, int row, int column) {
    p.bits[static_cast<std::size_t>(row) * p.row_bytes() + column / 8] |=
        static_cast<std::uint8_t>(0x80 >> (column % 8));
}

// Pseudo-random pixels (about a third black), different per seed, with the
// corners marked so a turned or mirrored picture cannot pass.
inline picture pattern(int width, int height, std::uint32_t seed) {
    picture p = blank_picture(width, height);
    std::uint32_t x = seed * 2654435761u + 1;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            x = x * 1664525u + 1013904223u;
            if ((x >> 24) % 3 == 0) set_pixel(p, r, c);
        }
    set_pixel(p, 0, 0);
    return p;
}

// `width` columns of 832 rows of seeded noise: every column differs, so a
// column out of place or out of order, a mirror the wrong way or the sides
// swapped shows. Noise never fills a row, so no top margin is cut from a
// TIFF made of it.
inline picture noise_picture(int width, unsigned seed) {
    picture p;
    p.width = width;
    p.height = sensor_rows;
    p.bits.assign(static_cast<std::size_t>(p.row_bytes()) * static_cast<std::size_t>(p.height), 0);
    std::mt19937 random(seed);
    for (auto& b : p.bits) b = static_cast<std::uint8_t>(random());
    // Padding bits after the last column stay 0, as a PBM reader gives them.
    if (width % 8 != 0) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        for (int r = 0; r < p.height; ++r) p.bits[static_cast<std::size_t>(r + 1) * p.row_bytes() - 1] &= mask;
    }
    return p;
}

inline std::string p4(const picture& p, const std::string& header_comment = "") {
    std::string s = "P4\n" + header_comment + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    s.append(p.bits.begin(), p.bits.end());
    return s;
}

inline std::string p1(const picture& p) {
    std::string s = "P1\n# plain\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    for (int r = 0; r < p.height; ++r) {
        for (int c = 0; c < p.width; ++c) s += p.black(r, c) ? '1' : '0';
        s += '\n';
    }
    return s;
}

inline void write_file(const std::filesystem::path& file, const std::string& data) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << data;
}

// The upright picture of one side from the scanner's columns: column x,
// byte j, bit 7 - i is sensor pixel s = 8j + i, upright row 831 - s; the
// front keeps column x, the back mirrors it over all G columns.
inline picture decode_side(const std::vector<std::uint8_t>& bytes, int bytes_per_column, int columns, bool back) {
    picture p = blank_picture(columns, sensor_rows);
    for (int x = 0; x < columns; ++x)
        for (int s = 0; s < sensor_rows; ++s) {
            std::uint8_t byte = bytes.at(static_cast<std::size_t>(x) * bytes_per_column + s / 8);
            if ((byte >> (7 - s % 8)) & 1) set_pixel(p, sensor_rows - 1 - s, back ? columns - 1 - x : x);
        }
    return p;
}

// Column x of a side as the scanner sends it, worked out from the upright
// picture: sensor pixel s is picture row 831 - s; the back runs from the
// picture's last column to its first.
inline std::vector<std::uint8_t> expected_column(const picture& p, bool back, int x) {
    std::vector<std::uint8_t> column(sensor_rows / 8, 0);
    const int source = back ? p.width - 1 - x : x;
    for (int s = 0; s < sensor_rows; ++s)
        if (p.black(sensor_rows - 1 - s, source)) column[s / 8] |= static_cast<std::uint8_t>(0x80 >> (s % 8));
    return column;
}

// All columns of one side as the scanner sends them.
inline std::vector<std::uint8_t> expected_side(const picture& p, bool back) {
    std::vector<std::uint8_t> all;
    for (int x = 0; x < p.width; ++x) {
        const auto column = expected_column(p, back, x);
        all.insert(all.end(), column.begin(), column.end());
    }
    return all;
}

} // namespace tavrin::virt::testing
