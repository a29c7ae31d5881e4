// Pictures for the virtual scanner's tests: a deterministic pattern, PBM
// writers and a decoder of the scanner's column order written pixel by pixel
// from the upright rules, independent of the model's encoder.
#pragma once

#include "virtual/scenario.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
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

} // namespace tavrin::virt::testing
