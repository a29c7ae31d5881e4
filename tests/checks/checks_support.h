// Pictures for the item checks' tests: the held PBM files, and sides made
// from them.
#pragma once

#include "tavrin_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::checks::testing {

inline std::filesystem::path data_file(const std::string& name) {
    return std::filesystem::path(TAVRIN_CHECKS_DATA) / name;
}

// A side that owns its rows.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;
    double dpi = 200;
    int row_bytes() const { return (width + 7) / 8; }
    Tavrin_Side side(std::int64_t g4_bytes = -1) const {
        return {bits.data(), width, height, row_bytes(), dpi, dpi, g4_bytes};
    }
    bool black(int r, int c) const {
        return (bits[static_cast<std::size_t>(r * row_bytes() + c / 8)] >> (7 - c % 8)) & 1;
    }
    void set(int r, int c, bool on = true) {
        auto& b = bits[static_cast<std::size_t>(r * row_bytes() + c / 8)];
        const auto bit = static_cast<std::uint8_t>(0x80 >> (c % 8));
        b = static_cast<std::uint8_t>(on ? b | bit : b & ~bit);
    }
};

inline picture blank(int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    p.bits.assign(static_cast<std::size_t>(p.row_bytes() * height), 0);
    return p;
}

// The held P4 files: a header of magic, comment lines, width and height.
inline picture read_pbm(const std::string& name) {
    std::ifstream in(data_file(name), std::ios::binary);
    std::string magic;
    in >> magic;
    picture p;
    auto next_number = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int n = 0;
        in >> n;
        return n;
    };
    p.width = next_number();
    p.height = next_number();
    in.get();
    p.bits.resize(static_cast<std::size_t>(p.row_bytes() * p.height));
    in.read(reinterpret_cast<char*>(p.bits.data()), static_cast<std::streamsize>(p.bits.size()));
    EXPECT_EQ(magic, "P4") << name;
    EXPECT_TRUE(in) << name << ": short";
    return p;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace tavrin::checks::testing
