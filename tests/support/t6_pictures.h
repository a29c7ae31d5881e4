// Bitonal pictures for the T.6 encoder's tests, fuzz target and benchmarks:
// each kind stresses another part of the coding (long runs, a change at
// every pixel, rows equal to the one above, changes that move by a few
// pixels or many, the first and last pixel, a real cheque, dense text).
#pragma once

#include "image/t6_encoder.h"
#include "virtual/scenario.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tavrin::image::t6_pictures {

enum class kind { white, black, checkerboard, row_stripes, column_stripes, diagonal, edge_pixels, noise, cheque, text };

inline std::string name_of(kind k) {
    switch (k) {
    case kind::white: return "white";
    case kind::black: return "black";
    case kind::checkerboard: return "checkerboard";
    case kind::row_stripes: return "row_stripes";
    case kind::column_stripes: return "column_stripes";
    case kind::diagonal: return "diagonal";
    case kind::edge_pixels: return "edge_pixels";
    case kind::noise: return "noise";
    case kind::cheque: return "cheque";
    case kind::text: return "text";
    }
    return "unknown";
}

// Rows of (width + 7) / 8 bytes, the first pixel in the most significant
// bit, a set bit black.
struct sample {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows;

    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    t6_picture picture() const { return {rows, width, height, row_bytes()}; }
    bool black(std::uint32_t y, std::uint32_t x) const {
        return ((rows[y * row_bytes() + x / 8] >> (7 - x % 8)) & 1U) != 0;
    }
    void set(std::uint32_t y, std::uint32_t x) {
        rows[y * row_bytes() + x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
    }
};

// The bits past the last pixel of each row set at random: they are not
// pixels, and neither encoder may read them as such.
inline void fill_padding(sample& s, unsigned seed) {
    const unsigned used = s.width % 8;
    if (used == 0) {
        return;
    }
    std::mt19937 random(seed);
    for (std::uint32_t y = 0; y < s.height; ++y) {
        s.rows[y * s.row_bytes() + s.row_bytes() - 1] |= static_cast<std::uint8_t>(random() & (0xFFU >> used));
    }
}

// Dense typewritten text: lines of glyphs of 5 x 7 random dots, each dot
// 2 x 2 pixels, in cells of 12 x 18 pixels with a 6-pixel gap between lines.
inline void draw_text(sample& s, unsigned seed) {
    std::mt19937 random(seed);
    constexpr std::uint32_t cell_width = 12;
    constexpr std::uint32_t line_height = 24;
    for (std::uint32_t line = 0; line * line_height + 18 <= s.height; ++line) {
        for (std::uint32_t cell = 0; (cell + 1) * cell_width <= s.width; ++cell) {
            if (random() % 7 == 0) {
                continue; // a space
            }
            for (std::uint32_t column = 0; column < 5; ++column) {
                const unsigned dots = random() & 0x7FU;
                for (std::uint32_t dot = 0; dot < 7; ++dot) {
                    if (((dots >> dot) & 1U) == 0) {
                        continue;
                    }
                    for (std::uint32_t dy = 0; dy < 2; ++dy) {
                        for (std::uint32_t dx = 0; dx < 2; ++dx) {
                            s.set(line * line_height + 2 + 2 * dot + dy, cell * cell_width + 1 + 2 * column + dx);
                        }
                    }
                }
            }
        }
    }
}

// The built-in demo cheque's front below its black band, repeated or cut to
// `width` columns.
inline void draw_cheque(sample& s) {
    static const virt::picture front = virt::demo_cheque().front;
    constexpr std::uint32_t band_rows = 40;
    for (std::uint32_t y = 0; y < s.height; ++y) {
        const int row = static_cast<int>((y + band_rows) % static_cast<std::uint32_t>(front.height));
        for (std::uint32_t x = 0; x < s.width; ++x) {
            if (front.black(row, static_cast<int>(x % static_cast<std::uint32_t>(front.width)))) {
                s.set(y, x);
            }
        }
    }
}

// The cheque and text are a side's height below the margin; the others
// are shorter, since their rows repeat a few patterns.
inline std::uint32_t natural_height(kind k) { return k == kind::cheque || k == kind::text ? 792 : 96; }

inline sample make(kind k, std::uint32_t width, std::uint32_t height, unsigned seed = 1) {
    sample s{width, height, std::vector<std::uint8_t>((static_cast<std::size_t>(width) + 7) / 8 * height)};
    std::mt19937 random(seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            bool black = false;
            switch (k) {
            case kind::white: break;
            case kind::black: black = true; break;
            case kind::checkerboard: black = ((x + y) & 1U) != 0; break;
            case kind::row_stripes: black = (y / 3) % 2 == 1; break;
            case kind::column_stripes: black = (x / 5) % 3 == 1; break;
            // One line moves a pixel a row (vertical codes), another five
            // (horizontal and pass codes).
            case kind::diagonal: black = (x + y) % 23 < 4 || (x + 5 * y) % 41 == 0; break;
            case kind::edge_pixels:
                black = (x == 0 && y % 3 == 0) || (x + 1 == width && y % 4 == 1) || (x == width / 2 && y % 5 == 2) ||
                        ((y == 0 || y + 1 == height) && (x < 2 || x + 2 >= width));
                break;
            case kind::noise: black = (random() & 1U) != 0; break;
            case kind::cheque:
            case kind::text: break;
            }
            if (black) {
                s.set(y, x);
            }
        }
    }
    if (k == kind::cheque) {
        draw_cheque(s);
    } else if (k == kind::text) {
        draw_text(s, seed);
    }
    fill_padding(s, seed + 1);
    return s;
}

} // namespace tavrin::image::t6_pictures
