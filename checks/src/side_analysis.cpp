#include "side_analysis.h"

#include "tavrin_checks.h"
#include "tiff_io.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace tavrin::checks {

namespace {

// A line of the background: dark when nearly all black, light when it holds
// no more than a speck or two of dirt.
constexpr double dark_line = 0.9;
constexpr double still_dark = 0.5;
constexpr double dark_depth = 0.02;
constexpr double light_line_dirt = 0.01;
// Bands left out of the measures at the document's edge, where its border
// or the paper's edge lies (inches).
constexpr double edge_band = 0.05;
constexpr double streak_edge_band = 0.03;
// A streak row is black across this much of the document.
constexpr double streak_cover = 0.95;
// Edge profiles: how deep to look for the edge, the piece of edge one
// median stands for, the stretch a slope is taken over, and how much is left
// out at the corners for the piggyback step (inches).
constexpr double edge_depth = 0.5;
constexpr double micr_band = 0.625;
constexpr double segment_inches = 0.25;
constexpr int slope_segments = 4;
constexpr double corner_skip = 1.0;
// A profile is the edge of a sheet when its pieces run on in straight
// lines: this share of second differences within this many inches.
constexpr double straight_share = 0.8;
constexpr double straight_tolerance = 0.03;
constexpr double present_share = 0.5;
// A speck: at most 0.01 inch across.
constexpr double speck_inches = 0.01;
// A folded or torn corner shows the dark background: this share of black.
constexpr double corner_dark = 0.9;

int line_tolerance(int length) { return std::max(2, static_cast<int>(length * light_line_dirt)); }

int pixels(double inches, double dpi) { return std::max(1, static_cast<int>(std::lround(inches * dpi))); }

// Runs from an edge inward while the lines are background; gives the first
// line that is not.
template <typename Count>
int skip_background(bool dark, int first, int step, int end, int length, Count count) {
    int i = first;
    for (; i != end; i += step) {
        const int black = count(i);
        if (dark ? black < still_dark * length : black > line_tolerance(length)) break;
    }
    return i;
}

std::optional<double> median(std::vector<double> v) {
    if (v.empty()) return std::nullopt;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// One edge's row per column: where, going inward, the first pixel that is
// not background lies; the medians of its pieces.
struct profile {
    std::vector<std::optional<double>> pieces;
    int piece_columns = 1;
    bool straight = false;
};

profile edge_profile(const bitonal& s, const region& r, bool from_top, bool dark, int start, int depth) {
    profile p;
    p.piece_columns = pixels(segment_inches, s.x_dpi);
    const int pieces = r.columns() / p.piece_columns;
    p.pieces.resize(static_cast<std::size_t>(pieces));
    const int step = from_top ? 1 : -1;
    const int stop = from_top ? std::min(s.height, start + depth) : std::max(-1, start - depth);
    for (int k = 0; k < pieces; ++k) {
        std::vector<double> found;
        for (int c = r.left + k * p.piece_columns; c < r.left + (k + 1) * p.piece_columns; ++c)
            for (int row = start; row != stop; row += step)
                if (s.black(row, c) != dark) {
                    found.push_back(row);
                    break;
                }
        if (found.size() * 4 >= static_cast<std::size_t>(p.piece_columns))
            p.pieces[static_cast<std::size_t>(k)] = median(found);
    }
    int present = 0;
    for (const auto& m : p.pieces) present += m.has_value();
    int triples = 0;
    int straight = 0;
    const double tolerance = straight_tolerance * s.y_dpi;
    for (std::size_t k = 2; k < p.pieces.size(); ++k) {
        if (!p.pieces[k] || !p.pieces[k - 1] || !p.pieces[k - 2]) continue;
        ++triples;
        const double bend = (*p.pieces[k] - *p.pieces[k - 1]) - (*p.pieces[k - 1] - *p.pieces[k - 2]);
        straight += std::abs(bend) <= tolerance;
    }
    p.straight =
        pieces >= 3 && present >= present_share * pieces && triples > 0 && straight >= straight_share * triples;
    return p;
}

// The angles (degrees) of the profile over stretches of slope_segments.
void slopes(const profile& p, const bitonal& s, std::vector<double>& out) {
    for (std::size_t k = 0; k + slope_segments < p.pieces.size(); ++k) {
        const auto& a = p.pieces[k];
        const auto& b = p.pieces[k + slope_segments];
        if (!a || !b) continue;
        const double rise = (*b - *a) / s.y_dpi;
        const double run = slope_segments * p.piece_columns / s.x_dpi;
        out.push_back(std::atan2(rise, run) * 180.0 / std::numbers::pi);
    }
}

// The largest step between neighbouring pieces, beyond what the slope
// gives, away from the corners (inches).
std::optional<double> largest_step(const profile& p, const bitonal& s, double angle) {
    const int skip = static_cast<int>(std::ceil(corner_skip * s.x_dpi / p.piece_columns));
    const double expected = std::tan(angle * std::numbers::pi / 180.0) * p.piece_columns / s.x_dpi * s.y_dpi;
    std::optional<double> step;
    std::optional<double> last;
    for (int k = skip; k < static_cast<int>(p.pieces.size()) - skip; ++k) {
        const auto& m = p.pieces[static_cast<std::size_t>(k)];
        if (!m) continue;
        if (last) step = std::max(step.value_or(0), std::abs(*m - *last - expected) / s.y_dpi);
        last = m;
    }
    if (!step && last) step = 0.0;
    return step;
}

test_result at_most(double value, std::optional<double> limit, int axis = TAVRIN_AXIS_NONE) {
    if (!limit) return {};
    return {value > *limit ? TAVRIN_RESULT_FAIL : TAVRIN_RESULT_PASS, axis, value, *limit};
}
test_result at_least(double value, std::optional<double> limit, int axis = TAVRIN_AXIS_NONE) {
    if (!limit) return {};
    return {value < *limit ? TAVRIN_RESULT_FAIL : TAVRIN_RESULT_PASS, axis, value, *limit};
}

// Of two extents' results, the one that failed, or the nearer its limit.
test_result worse(const test_result& a, const test_result& b, bool maximum) {
    if (a.result == TAVRIN_RESULT_NOT_TESTED) return b;
    if (b.result == TAVRIN_RESULT_NOT_TESTED) return a;
    if ((a.result == TAVRIN_RESULT_FAIL) != (b.result == TAVRIN_RESULT_FAIL))
        return a.result == TAVRIN_RESULT_FAIL ? a : b;
    auto closeness = [&](const test_result& t) {
        if (t.limit == 0) return maximum ? (t.value > 0 ? 1e9 : 0.0) : 0.0;
        return maximum ? t.value / t.limit : t.limit / std::max(t.value, 1e-9);
    };
    return closeness(a) >= closeness(b) ? a : b;
}

// Isolated specks in `r`: 8-connected groups of black pixels no more than
// speck_inches across either way.
int count_specks(const bitonal& s, const region& r) {
    const int max_w = pixels(speck_inches, s.x_dpi);
    const int max_h = pixels(speck_inches, s.y_dpi);
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(r.rows()) * static_cast<std::size_t>(r.columns()), 0);
    auto at = [&](int row, int column) -> std::uint8_t& {
        return seen[static_cast<std::size_t>(row - r.top) * static_cast<std::size_t>(r.columns()) +
                    static_cast<std::size_t>(column - r.left)];
    };
    std::vector<std::pair<int, int>> stack;
    int specks = 0;
    for (int row = r.top; row < r.bottom; ++row) {
        if (s.count_row(row, r.left, r.right) == 0) continue;
        for (int column = r.left; column < r.right; ++column) {
            if (!s.black(row, column) || at(row, column)) continue;
            int top = row, bottom = row, left = column, right = column;
            at(row, column) = 1;
            stack.assign(1, {row, column});
            while (!stack.empty()) {
                const auto [y, x] = stack.back();
                stack.pop_back();
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int ny = y + dy;
                        const int nx = x + dx;
                        if (ny < r.top || ny >= r.bottom || nx < r.left || nx >= r.right) continue;
                        if (!s.black(ny, nx) || at(ny, nx)) continue;
                        at(ny, nx) = 1;
                        stack.emplace_back(ny, nx);
                    }
            }
            if (bottom - top < max_h && right - left < max_w) ++specks;
        }
    }
    return specks;
}

// The side (pixels) of the largest square at a corner of `r` that is dark
// background; the corner at (row, column), growing by (down, across).
int missing_corner(const bitonal& s, const region& r, int row, int column, int down, int across) {
    const int most = std::min(r.rows(), r.columns()) / 2;
    long black = 0;
    int size = 0;
    for (int n = 1; n <= most; ++n) {
        // The square of side n adds its last row and last column.
        const int last_row = row + down * (n - 1);
        const int last_column = column + across * (n - 1);
        for (int i = 0; i < n; ++i) {
            black += s.black(last_row, column + across * i);
            if (i < n - 1) black += s.black(row + down * i, last_column);
        }
        if (static_cast<double>(black) < corner_dark * n * n) break;
        size = n;
    }
    return size;
}

// The document without the band at its edge, when it is large enough to
// have an inside.
region inside_edge_band(const region& r, const bitonal& s) {
    const int band_rows = pixels(edge_band, s.y_dpi);
    const int band_columns = pixels(edge_band, s.x_dpi);
    if (r.rows() <= 2 * band_rows || r.columns() <= 2 * band_columns) return r;
    return {r.top + band_rows, r.bottom - band_rows, r.left + band_columns, r.right - band_columns};
}

} // namespace

int bitonal::count_row(int row, int from, int to) const {
    if (to <= from) return 0;
    const std::uint8_t* p = rows + static_cast<std::size_t>(row) * row_bytes;
    int n = 0;
    int c = from;
    while (c < to && c % 8 != 0) n += black(row, c++);
    for (; c + 8 <= to; c += 8) n += std::popcount(static_cast<unsigned>(p[c / 8]));
    while (c < to) n += black(row, c++);
    return n;
}

int bitonal::count_column(int column, int from, int to) const {
    int n = 0;
    for (int r = from; r < to; ++r) n += black(r, column);
    return n;
}

document_found find_document(const bitonal& s) {
    document_found d;
    const int w = s.width;
    const int h = s.height;
    // A dark background is deeper than a printed border at the paper's
    // edge: its first few lines are all dark.
    const int depth_rows = std::min(h, pixels(dark_depth, s.y_dpi));
    const int depth_columns = std::min(w, pixels(dark_depth, s.x_dpi));
    d.dark[top_edge] = true;
    d.dark[bottom_edge] = true;
    for (int i = 0; i < depth_rows; ++i) {
        d.dark[top_edge] = d.dark[top_edge] && s.count_row(i, 0, w) >= dark_line * w;
        d.dark[bottom_edge] = d.dark[bottom_edge] && s.count_row(h - 1 - i, 0, w) >= dark_line * w;
    }
    auto row_count = [&](int r) { return s.count_row(r, 0, w); };
    const int top = skip_background(d.dark[top_edge], 0, 1, h, w, row_count);
    if (top == h) return d; // nothing but background
    const int bottom = skip_background(d.dark[bottom_edge], h - 1, -1, top - 1, w, row_count) + 1;
    const int rows = bottom - top;
    d.dark[left_edge] = true;
    d.dark[right_edge] = true;
    for (int i = 0; i < depth_columns; ++i) {
        d.dark[left_edge] = d.dark[left_edge] && s.count_column(i, top, bottom) >= dark_line * rows;
        d.dark[right_edge] = d.dark[right_edge] && s.count_column(w - 1 - i, top, bottom) >= dark_line * rows;
    }
    auto column_count = [&](int c) { return s.count_column(c, top, bottom); };
    const int left = skip_background(d.dark[left_edge], 0, 1, w, rows, column_count);
    if (left == w) return d;
    const int right = skip_background(d.dark[right_edge], w - 1, -1, left - 1, rows, column_count) + 1;
    d.area = {top, bottom, left, right};
    return d;
}

side_results check_side(const limits& l, int which, const bitonal& s, std::int64_t g4_bytes) {
    side_results out;
    auto& t = out.tests;
    const document_found doc = find_document(s);
    const region& r = doc.area;
    out.dark_background = std::all_of(doc.dark.begin(), doc.dark.end(), [](bool b) { return b; });

    // The compressed size needs no document.
    if (g4_bytes < 0) g4_bytes = g4_file_size(s);
    if (g4_bytes >= 0) {
        t[TAVRIN_TEST_BELOW_MIN_COMPRESSED] = at_least(static_cast<double>(g4_bytes), l.below_min_compressed.of(which));
        t[TAVRIN_TEST_ABOVE_MAX_COMPRESSED] = at_most(static_cast<double>(g4_bytes), l.above_max_compressed.of(which));
    }

    // Ink: the document without the band at its edge (its border, the
    // paper's edge), or the whole picture when no document shows.
    const region inner = doc.found() ? inside_edge_band(r, s) : region{0, s.height, 0, s.width};
    long black = 0;
    for (int row = inner.top; row < inner.bottom; ++row) black += s.count_row(row, inner.left, inner.right);
    const double ratio =
        static_cast<double>(black) / (static_cast<double>(inner.rows()) * static_cast<double>(inner.columns()));
    t[TAVRIN_TEST_TOO_LIGHT] = at_least(ratio, l.too_light.of(which));
    t[TAVRIN_TEST_TOO_DARK] = at_most(ratio, l.too_dark.of(which));
    if (!doc.found()) return out;

    const double width = r.columns() / s.x_dpi;
    const double height = r.rows() / s.y_dpi;
    out.width_inches = width;
    out.height_inches = height;
    t[TAVRIN_TEST_UNDERSIZE] = worse(at_least(width, l.undersize.width, TAVRIN_AXIS_WIDTH),
                                     at_least(height, l.undersize.height, TAVRIN_AXIS_HEIGHT), false);
    t[TAVRIN_TEST_OVERSIZE] = worse(at_most(width, l.oversize.width, TAVRIN_AXIS_WIDTH),
                                    at_most(height, l.oversize.height, TAVRIN_AXIS_HEIGHT), true);

    // Framing: the background before, after, above and below the document.
    const double before = r.left / s.x_dpi;
    const double after = (s.width - r.right) / s.x_dpi;
    const double above = r.top / s.y_dpi;
    const double below = (s.height - r.bottom) / s.y_dpi;
    t[TAVRIN_TEST_FRAMING] = worse(at_most(std::max(before, after), l.framing.width, TAVRIN_AXIS_WIDTH),
                                   at_most(std::max(above, below), l.framing.height, TAVRIN_AXIS_HEIGHT), true);

    // Streaks: rows black across the document, off its edge bands.
    if (l.streaks) {
        const int band = pixels(streak_edge_band, s.y_dpi);
        int streak_rows = 0;
        for (int row = r.top + band; row < r.bottom - band; ++row)
            streak_rows += s.count_row(row, r.left, r.right) >= streak_cover * r.columns();
        t[TAVRIN_TEST_STREAKS] = at_most(streak_rows / s.y_dpi, l.streaks);
    }

    // Spot noise, per square inch of the document.
    if (l.spot_noise && !inner.empty()) {
        const double area = inner.rows() / s.y_dpi * (inner.columns() / s.x_dpi);
        t[TAVRIN_TEST_SPOT_NOISE] = at_most(count_specks(s, inner) / area, l.spot_noise);
    }

    // The top and bottom edges' profiles: from the picture's edge over a dark
    // background, from the document's outermost print over a light one.
    const int depth = pixels(edge_depth, s.y_dpi);
    const profile top = edge_profile(s, r, true, doc.dark[top_edge], doc.dark[top_edge] ? 0 : r.top,
                                     (doc.dark[top_edge] ? r.top : 0) + depth);
    const profile bottom =
        edge_profile(s, r, false, doc.dark[bottom_edge], doc.dark[bottom_edge] ? s.height - 1 : r.bottom - 1,
                     (doc.dark[bottom_edge] ? s.height - r.bottom : 0) + depth);
    std::vector<double> angles;
    if (top.straight) slopes(top, s, angles);
    if (bottom.straight) slopes(bottom, s, angles);
    std::optional<double> angle = median(angles);
    if (!angle && which == TAVRIN_CHECK_FRONT && !doc.dark[bottom_edge]) {
        // No sheet edge shows: the MICR line's foot in the clear band.
        const profile micr = edge_profile(s, r, false, false, r.bottom - 1, pixels(micr_band, s.y_dpi));
        if (micr.straight) {
            slopes(micr, s, angles);
            angle = median(angles);
        }
    }
    if (angle) t[TAVRIN_TEST_SKEW] = at_most(std::abs(*angle), l.skew);

    // Piggyback: a step in a sheet edge, the mark of a second document.
    if (l.piggyback && (top.straight || bottom.straight)) {
        std::optional<double> step;
        if (top.straight) step = largest_step(top, s, angle.value_or(0));
        if (bottom.straight) {
            const auto b = largest_step(bottom, s, angle.value_or(0));
            if (b) step = std::max(step.value_or(0), *b);
        }
        if (step) t[TAVRIN_TEST_PIGGYBACK] = at_most(*step, l.piggyback);
    }

    // Folded or torn corners show only where the background is dark on both
    // edges that meet there.
    if (l.folded_corners) {
        std::optional<int> largest;
        auto corner = [&](edge a, edge b, int row, int column, int down, int across) {
            if (!doc.dark[a] || !doc.dark[b]) return;
            largest = std::max(largest.value_or(0), missing_corner(s, r, row, column, down, across));
        };
        corner(top_edge, left_edge, r.top, r.left, 1, 1);
        corner(top_edge, right_edge, r.top, r.right - 1, 1, -1);
        corner(bottom_edge, left_edge, r.bottom - 1, r.left, -1, 1);
        corner(bottom_edge, right_edge, r.bottom - 1, r.right - 1, -1, -1);
        if (largest) t[TAVRIN_TEST_FOLDED_CORNERS] = at_most(*largest / s.x_dpi, l.folded_corners);
    }
    return out;
}

void check_mismatch(const limits& l, side_results& front, side_results& back) {
    if (!l.front_rear_mismatch || front.width_inches <= 0 || back.width_inches <= 0) return;
    const test_result result = worse(
        at_most(std::abs(front.width_inches - back.width_inches), l.front_rear_mismatch, TAVRIN_AXIS_WIDTH),
        at_most(std::abs(front.height_inches - back.height_inches), l.front_rear_mismatch, TAVRIN_AXIS_HEIGHT), true);
    front.tests[TAVRIN_TEST_FRONT_REAR_MISMATCH] = result;
    back.tests[TAVRIN_TEST_FRONT_REAR_MISMATCH] = result;
}

std::array<std::uint8_t, fingerprint_columns * fingerprint_rows / 8> fingerprint(const bitonal& s) {
    std::array<std::uint8_t, fingerprint_columns * fingerprint_rows / 8> bits{};
    const document_found doc = find_document(s);
    if (!doc.found()) return bits;
    // Off the edge band: the paper's edge is no part of what the cheque says.
    const region r = inside_edge_band(doc.area, s);
    std::array<double, fingerprint_columns * fingerprint_rows> ink{};
    double total = 0;
    // Each cell's ink is taken over the cell and half a cell round it, so a
    // document found a few pixels off moves little ink across the cells.
    const int half_row = r.rows() / fingerprint_rows / 2;
    const int half_column = r.columns() / fingerprint_columns / 2;
    for (int gy = 0; gy < fingerprint_rows; ++gy) {
        const int y0 = std::max(r.top, r.top + gy * r.rows() / fingerprint_rows - half_row);
        const int y1 = std::min(r.bottom, r.top + (gy + 1) * r.rows() / fingerprint_rows + half_row);
        for (int gx = 0; gx < fingerprint_columns; ++gx) {
            const int x0 = std::max(r.left, r.left + gx * r.columns() / fingerprint_columns - half_column);
            const int x1 = std::min(r.right, r.left + (gx + 1) * r.columns() / fingerprint_columns + half_column);
            long n = 0;
            for (int y = y0; y < y1; ++y) n += s.count_row(y, x0, x1);
            const double cells = std::max(1.0, static_cast<double>(y1 - y0) * (x1 - x0));
            ink[static_cast<std::size_t>(gy * fingerprint_columns + gx)] = static_cast<double>(n) / cells;
            total += static_cast<double>(n) / cells;
        }
    }
    const double mean = total / static_cast<double>(ink.size());
    for (std::size_t i = 0; i < ink.size(); ++i)
        if (ink[i] > mean) bits[i / 8] |= static_cast<std::uint8_t>(0x80U >> (i % 8));
    return bits;
}

} // namespace tavrin::checks
