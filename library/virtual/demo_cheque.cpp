// The built-in demo cheque: a personal cheque of 6 x 2.75 inches at 200 dpi,
// drawn into the 832-row picture the sensor sees, below a black band of the
// scanner's backing (the image writers trim it off as the top margin).
#include "virtual/scenario.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace tavrin::virt {

namespace {

constexpr int demo_columns = 1232; // 6.16 inches of travel
constexpr int band_rows = 40;      // black backing above the paper
constexpr int paper_top = band_rows;
constexpr int paper_left = 16;
constexpr int paper_rows = 550;     // 2.75 inches
constexpr int paper_columns = 1200; // 6 inches
constexpr int border = 2;
constexpr int rule = 2; // thickness of a line or a box's edge

// The MICR clear band: the bottom 5/8 inch of the paper.
constexpr int micr_band_rows = 125;
constexpr int micr_pitch = 25; // 8 characters an inch
constexpr int micr_scale = 3;
constexpr int micr_left = 60;
// The MICR line's top, from the top of the clear band.
constexpr int micr_top_in_band = 55;

constexpr std::string_view demo_micr_line = "D001234D C123456789C 12345678D B0000012500B";

// 5 x 7 glyphs, one byte a column, bit 0 the top row; text sets them one
// dot column apart.
constexpr int glyph_columns = 5;
constexpr int glyph_rows = 7;
constexpr int glyph_pitch = glyph_columns + 1;
struct glyph {
    char letter;
    std::array<std::uint8_t, glyph_columns> columns;
};

constexpr std::array<glyph, 47> font{{
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00}}, {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}}, {'B', {0x7F, 0x49, 0x49, 0x49, 0x36}},
    {'C', {0x3E, 0x41, 0x41, 0x41, 0x22}}, {'D', {0x7F, 0x41, 0x41, 0x22, 0x1C}}, {'E', {0x7F, 0x49, 0x49, 0x49, 0x41}},
    {'F', {0x7F, 0x09, 0x09, 0x09, 0x01}}, {'G', {0x3E, 0x41, 0x49, 0x49, 0x7A}}, {'H', {0x7F, 0x08, 0x08, 0x08, 0x7F}},
    {'I', {0x00, 0x41, 0x7F, 0x41, 0x00}}, {'J', {0x20, 0x40, 0x41, 0x3F, 0x01}}, {'K', {0x7F, 0x08, 0x14, 0x22, 0x41}},
    {'L', {0x7F, 0x40, 0x40, 0x40, 0x40}}, {'M', {0x7F, 0x02, 0x0C, 0x02, 0x7F}}, {'N', {0x7F, 0x04, 0x08, 0x10, 0x7F}},
    {'O', {0x3E, 0x41, 0x41, 0x41, 0x3E}}, {'P', {0x7F, 0x09, 0x09, 0x09, 0x06}}, {'Q', {0x3E, 0x41, 0x51, 0x21, 0x5E}},
    {'R', {0x7F, 0x09, 0x19, 0x29, 0x46}}, {'S', {0x46, 0x49, 0x49, 0x49, 0x31}}, {'T', {0x01, 0x01, 0x7F, 0x01, 0x01}},
    {'U', {0x3F, 0x40, 0x40, 0x40, 0x3F}}, {'V', {0x1F, 0x20, 0x40, 0x20, 0x1F}}, {'W', {0x3F, 0x40, 0x38, 0x40, 0x3F}},
    {'X', {0x63, 0x14, 0x08, 0x14, 0x63}}, {'Y', {0x07, 0x08, 0x70, 0x08, 0x07}}, {'Z', {0x61, 0x51, 0x49, 0x45, 0x43}},
    {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}}, {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}}, {'2', {0x42, 0x61, 0x51, 0x49, 0x46}},
    {'3', {0x21, 0x41, 0x45, 0x4B, 0x31}}, {'4', {0x18, 0x14, 0x12, 0x7F, 0x10}}, {'5', {0x27, 0x45, 0x45, 0x45, 0x39}},
    {'6', {0x3C, 0x4A, 0x49, 0x49, 0x30}}, {'7', {0x01, 0x71, 0x09, 0x05, 0x03}}, {'8', {0x36, 0x49, 0x49, 0x49, 0x36}},
    {'9', {0x06, 0x49, 0x49, 0x29, 0x1E}}, {'$', {0x24, 0x2A, 0x7F, 0x2A, 0x12}}, {'.', {0x00, 0x60, 0x60, 0x00, 0x00}},
    {',', {0x00, 0x50, 0x30, 0x00, 0x00}}, {'/', {0x20, 0x10, 0x08, 0x04, 0x02}}, {'-', {0x08, 0x08, 0x08, 0x08, 0x08}},
    {':', {0x00, 0x36, 0x36, 0x00, 0x00}}, {'#', {0x14, 0x7F, 0x14, 0x7F, 0x14}}, {'&', {0x36, 0x49, 0x55, 0x22, 0x50}},
    {'*', {0x14, 0x08, 0x3E, 0x08, 0x14}}, {'+', {0x08, 0x08, 0x3E, 0x08, 0x08}},
}};

// The four E-13B symbols, drawn as the scanner's letters stand for them.
constexpr std::array<glyph, 4> micr_symbols{{
    {'A', {0x1C, 0x00, 0x1C, 0x00, 0x1C}}, // dash
    {'B', {0x7F, 0x00, 0x36, 0x00, 0x7F}}, // amount
    {'C', {0x7F, 0x00, 0x00, 0x63, 0x63}}, // transit
    {'D', {0x67, 0x67, 0x00, 0x7F, 0x7F}}, // on-us
}};

const glyph* find_glyph(const auto& table, char c) {
    for (const auto& g : table)
        if (g.letter == c) return &g;
    return nullptr;
}

class canvas {
public:
    canvas() : p_(blank_picture(demo_columns, sensor_rows)) {}

    void set(int row, int column) {
        if (row < 0 || row >= p_.height || column < 0 || column >= p_.width) return;
        p_.bits[static_cast<std::size_t>(row) * p_.row_bytes() + column / pixels_per_byte] |=
            static_cast<std::uint8_t>(first_pixel_bit >> (column % pixels_per_byte));
    }
    void fill(int top, int left, int rows, int columns) {
        for (int r = top; r < top + rows; ++r)
            for (int c = left; c < left + columns; ++c) set(r, c);
    }
    void hline(int row, int left, int right, int thickness = rule) { fill(row, left, thickness, right - left); }
    void box(int top, int left, int rows, int columns, int thickness = rule) {
        fill(top, left, thickness, columns);
        fill(top + rows - thickness, left, thickness, columns);
        fill(top, left, rows, thickness);
        fill(top, left + columns - thickness, rows, thickness);
    }
    // Text in the 5 x 7 font, `scale` pixels a dot, from its top left corner.
    void text(int top, int left, std::string_view s, int scale, const auto& table, int pitch) {
        for (char c : s) {
            if (const glyph* g = find_glyph(table, c)) {
                for (int x = 0; x < glyph_columns; ++x)
                    for (int y = 0; y < glyph_rows; ++y)
                        if ((g->columns[x] >> y) & 1) fill(top + y * scale, left + x * scale, scale, scale);
            }
            left += pitch;
        }
    }
    void text(int top, int left, std::string_view s, int scale) {
        text(top, left, s, scale, font, glyph_pitch * scale);
    }
    // A pen stroke along a curve, `width` pixels wide.
    void pen(double row, double column, int width) {
        fill(static_cast<int>(std::lround(row)) - width / 2, static_cast<int>(std::lround(column)) - width / 2, width,
             width);
    }
    // The top band of black backing and the paper's edge.
    void sheet() {
        fill(0, 0, band_rows, demo_columns);
        box(paper_top, paper_left, paper_rows, paper_columns, border);
    }

    picture take() { return std::move(p_); }

private:
    picture p_;
};

// Positions below are on the paper, from its top left corner.
constexpr int row_on_paper(int r) { return paper_top + r; }
constexpr int column_on_paper(int c) { return paper_left + c; }

// Handwriting: a run of loops along a line, like a hurried signature.
void scribble(canvas& c, int base_row, int left, int right, double height, double loops, int width) {
    constexpr double step = 0.25;
    for (double x = left; x < right; x += step) {
        double t = (x - left) / (right - left);
        double phase = t * loops * 2 * std::numbers::pi;
        double row = base_row - height * (0.5 + 0.5 * std::sin(phase)) * (0.6 + 0.4 * std::sin(t * 7.0));
        double column = x + 0.7 * height * std::cos(phase);
        c.pen(row, column, width);
    }
}

// Text and rules placed by their row and column on the paper.
void text(canvas& c, int r, int col, std::string_view s, int scale) {
    c.text(row_on_paper(r), column_on_paper(col), s, scale);
}
void line(canvas& c, int r, int left, int right) {
    c.hline(row_on_paper(r), column_on_paper(left), column_on_paper(right));
}

picture draw_front() {
    canvas c;
    c.sheet();

    text(c, 26, 40, "TAVRIN SAVINGS BANK", 3);
    text(c, 60, 40, "1 MARKET SQUARE  SPRINGFIELD", 2);
    text(c, 26, 1080, "1234", 3);

    text(c, 128, 760, "DATE", 2);
    text(c, 124, 850, "18/12/2026", 3);
    line(c, 152, 830, 1160);

    text(c, 200, 40, "PAY TO THE", 2);
    text(c, 222, 40, "ORDER OF", 2);
    text(c, 208, 180, "JOHN Q PUBLIC", 3);
    line(c, 240, 160, 900);
    c.box(row_on_paper(190), column_on_paper(930), 60, 230);
    text(c, 204, 944, "$", 3);
    text(c, 204, 990, "125.00", 3);

    text(c, 296, 50, "ONE HUNDRED TWENTY FIVE AND 00/100", 3);
    line(c, 322, 40, 1000);
    text(c, 306, 1012, "DOLLARS", 2);

    text(c, 400, 40, "MEMO", 2);
    scribble(c, row_on_paper(412), column_on_paper(110), column_on_paper(420), 14, 9, 2);
    line(c, 418, 100, 500);
    scribble(c, row_on_paper(410), column_on_paper(720), column_on_paper(1130), 34, 7, 3);
    line(c, 418, 700, 1160);

    // The MICR line sits in the clear band, its characters 21 rows high.
    int micr_top = row_on_paper(paper_rows - micr_band_rows + micr_top_in_band);
    int left = column_on_paper(micr_left);
    for (char ch : demo_micr_line) {
        if (find_glyph(micr_symbols, ch))
            c.text(micr_top, left, std::string_view(&ch, 1), micr_scale, micr_symbols, micr_pitch);
        else
            c.text(micr_top, left, std::string_view(&ch, 1), micr_scale, font, micr_pitch);
        left += micr_pitch;
    }
    return c.take();
}

picture draw_back() {
    canvas c;
    c.sheet();

    // The endorsement area at the trailing end of the back.
    text(c, 30, 40, "ENDORSE HERE", 2);
    line(c, 110, 40, 420);
    line(c, 160, 40, 420);
    line(c, 210, 40, 420);
    scribble(c, row_on_paper(104), column_on_paper(60), column_on_paper(330), 28, 6, 3);
    text(c, 130, 60, "FOR DEPOSIT ONLY", 2);
    text(c, 240, 40, "DO NOT WRITE, STAMP OR SIGN BELOW THIS LINE", 1);
    line(c, 252, 40, 420);

    // A bank's processing stamp further along.
    c.box(row_on_paper(180), column_on_paper(760), 80, 360, 3);
    text(c, 196, 780, "TAVRIN SAVINGS BANK", 2);
    text(c, 222, 780, "PAID 18 DEC 2026", 2);
    return c.take();
}

} // namespace

document demo_cheque() {
    document d;
    d.micr = std::string(demo_micr_line);
    d.front = draw_front();
    d.back = draw_back();
    return d;
}

} // namespace tavrin::virt
