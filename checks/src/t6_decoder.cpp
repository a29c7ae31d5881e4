#include "t6_decoder.h"

#include "t6_codes.h"

#include <array>
#include <string_view>

namespace tavrin::checks {

namespace {

// --- Code tables: common/t6_codes.h ---

using namespace t6_codes;

constexpr unsigned peek_bits = 13; // the longest run code

struct entry {
    std::uint8_t length = 0; // 0: no code starts with these bits
    bool makeup = false;
    std::uint16_t run = 0;
};
using run_table = std::array<entry, 1U << peek_bits>;

void add(run_table& t, std::string_view code, std::uint16_t run, bool makeup) {
    unsigned bits = 0;
    for (char c : code) bits = (bits << 1) | (c == '1' ? 1U : 0U);
    const auto length = static_cast<unsigned>(code.size());
    const unsigned first = bits << (peek_bits - length);
    for (unsigned i = 0; i < (1U << (peek_bits - length)); ++i)
        t[first + i] = {static_cast<std::uint8_t>(length), makeup, run};
}

run_table make_table(const terminating_table& terminating, const makeup_table& makeup) {
    run_table t{};
    for (std::size_t i = 0; i < terminating.size(); ++i) add(t, terminating[i], static_cast<std::uint16_t>(i), false);
    for (std::size_t i = 0; i < makeup.size(); ++i) add(t, makeup[i], static_cast<std::uint16_t>(64 * (i + 1)), true);
    for (std::size_t i = 0; i < extended_makeup.size(); ++i)
        add(t, extended_makeup[i], static_cast<std::uint16_t>(1792 + 64 * i), true);
    return t;
}

const run_table& white_table() {
    static const run_table t = make_table(white_terminating, white_makeup);
    return t;
}
const run_table& black_table() {
    static const run_table t = make_table(black_terminating, black_makeup);
    return t;
}

class bit_reader {
public:
    explicit bit_reader(std::span<const std::uint8_t> data) : data_(data) {}
    // The next n bits (n <= 24), zeros past the end.
    unsigned peek(unsigned n) const {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t bit = at_ + i;
            const unsigned b = bit / 8 < data_.size() ? (data_[bit / 8] >> (7 - bit % 8)) & 1U : 0U;
            v = (v << 1) | b;
        }
        return v;
    }
    void skip(unsigned n) { at_ += n; }
    bool past_end() const { return at_ > data_.size() * 8; }
    std::size_t bits_left() const { return at_ >= data_.size() * 8 ? 0 : data_.size() * 8 - at_; }
    std::size_t byte() const { return at_ / 8; }
    // True when every bit from here to the end is zero.
    bool rest_zero() const {
        for (std::size_t bit = at_; bit < data_.size() * 8; ++bit)
            if ((data_[bit / 8] >> (7 - bit % 8)) & 1U) return false;
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

constexpr unsigned eol_code = 0x001; // 000000000001
constexpr unsigned eol_bits = 12;

enum class mode { pass, horizontal, vertical, eol, bad };

struct mode_code {
    mode m;
    int delta;
    unsigned length;
};

mode_code read_mode(const bit_reader& in) {
    const unsigned v = in.peek(7);
    if (v & 0x40) return {mode::vertical, 0, 1};
    if ((v >> 4) == 0x3) return {mode::vertical, 1, 3};
    if ((v >> 4) == 0x2) return {mode::vertical, -1, 3};
    if ((v >> 4) == 0x1) return {mode::horizontal, 0, 3};
    if ((v >> 3) == 0x1) return {mode::pass, 0, 4};
    if ((v >> 1) == 0x3) return {mode::vertical, 2, 6};
    if ((v >> 1) == 0x2) return {mode::vertical, -2, 6};
    if (v == 0x3) return {mode::vertical, 3, 7};
    if (v == 0x2) return {mode::vertical, -3, 7};
    if (in.peek(eol_bits) == eol_code) return {mode::eol, 0, eol_bits};
    return {mode::bad, 0, 0};
}

// One run of `colour`; -1 on a code that is not in the tables.
long read_run(bit_reader& in, int colour) {
    const run_table& t = colour == 0 ? white_table() : black_table();
    long run = 0;
    for (;;) {
        const entry& e = t[in.peek(peek_bits)];
        if (e.length == 0) return -1;
        in.skip(e.length);
        run += e.run;
        if (!e.makeup) return run;
        if (in.past_end()) return -1;
    }
}

void paint(std::vector<std::uint8_t>& rows, std::size_t row_start, const std::vector<std::uint32_t>& changes,
           std::uint32_t width) {
    for (std::size_t i = 0; i < changes.size(); i += 2) {
        const std::uint32_t from = changes[i];
        const std::uint32_t to = i + 1 < changes.size() ? changes[i + 1] : width;
        for (std::uint32_t x = from; x < to; ++x)
            rows[row_start + x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
    }
}

} // namespace

t6_outcome decode_t6(std::span<const std::uint8_t> strip, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t>* rows) {
    t6_outcome out;
    bit_reader in(strip);
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    if (rows) rows->assign(row_bytes * height, 0);
    std::vector<std::uint32_t> reference; // changes of the row above (the first's is white)
    std::vector<std::uint32_t> coding;
    auto fail = [&](const std::string& what) {
        out.problem = what + " in row " + std::to_string(out.rows + 1);
        out.byte = in.byte();
        return out;
    };
    // A change at `at`; two at one place cancel, none is kept at the end.
    auto change = [&](std::uint32_t at) {
        if (!coding.empty() && coding.back() == at)
            coding.pop_back();
        else if (at < width)
            coding.push_back(at);
    };
    while (out.rows < height) {
        coding.clear();
        long a0 = -1;
        int colour = 0;
        std::size_t ib = 0; // first change of the reference right of a0
        while (a0 < static_cast<long>(width)) {
            if (in.bits_left() == 0) return fail("the data ends");
            while (ib < reference.size() && static_cast<long>(reference[ib]) <= a0) ++ib;
            std::size_t i = ib;
            if (i % 2 != static_cast<std::size_t>(colour)) ++i; // b1 changes to the colour opposite a0's
            const long b1 = i < reference.size() ? reference[i] : width;
            const long b2 = i + 1 < reference.size() ? reference[i + 1] : width;
            const mode_code m = read_mode(in);
            if (m.m == mode::bad) return fail("a code that is no mode");
            if (m.m == mode::eol) {
                out.problem = "end-of-facsimile block after " + std::to_string(out.rows) + " of " +
                              std::to_string(height) + " rows";
                out.byte = in.byte();
                return out;
            }
            in.skip(m.length);
            if (m.m == mode::pass) {
                if (b2 > static_cast<long>(width)) return fail("a pass past the row's end");
                a0 = b2;
            } else if (m.m == mode::horizontal) {
                const long start = a0 < 0 ? 0 : a0;
                const long first = read_run(in, colour);
                const long second = first < 0 ? -1 : read_run(in, 1 - colour);
                if (first < 0 || second < 0) return fail("a run code that is not in the tables");
                const long a1 = start + first;
                const long a2 = a1 + second;
                if (a2 > static_cast<long>(width)) return fail("runs past the row's end");
                change(static_cast<std::uint32_t>(a1));
                change(static_cast<std::uint32_t>(a2));
                a0 = a2;
            } else {
                const long a1 = b1 + m.delta;
                if (a1 < (a0 < 0 ? 0 : a0) || a1 > static_cast<long>(width))
                    return fail("a vertical code outside the row");
                change(static_cast<std::uint32_t>(a1));
                a0 = a1;
                colour = 1 - colour;
            }
            if (in.past_end()) return fail("the data ends");
        }
        if (rows) paint(*rows, out.rows * row_bytes, coding, width);
        reference.swap(coding);
        ++out.rows;
    }
    out.rows_ok = true;
    if (in.peek(2 * eol_bits) != ((eol_code << eol_bits) | eol_code) || in.bits_left() < 2 * eol_bits) {
        out.problem = "no end-of-facsimile block after the last row";
        out.byte = in.byte();
        return out;
    }
    in.skip(2 * eol_bits);
    if (!in.rest_zero()) {
        out.problem = "data after the end-of-facsimile block";
        out.byte = in.byte();
        return out;
    }
    out.end_ok = true;
    return out;
}

} // namespace tavrin::checks
