// Written by hand because libtiff's encoder, the only one at hand, spends
// most of a TIFF G4 file's time finding runs a byte at a time and putting
// each code out on its own. Here a row's changing elements come a 64-bit
// word at a time, each row's list serves again as the next row's reference
// line, and codes go through a 64-bit accumulator. On rows that follow the
// row above closely (text), the steps with a1 within a pixel of b1 are found
// eight at a time and their codes put together. The choices of mode
// follow libtiff's Fax3Encode2DRow exactly (they are those of T.4 / T.6), so
// the bytes are the same.
#include "image/t6_encoder.h"

#include "image/little_words.h"
#include "t6_codes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin::image {

namespace {

// --- Code tables: common/t6_codes.h ---

using namespace t6_codes;

struct code {
    std::uint32_t bits = 0; // right-aligned
    unsigned length = 0;
};

constexpr code code_of(std::string_view text) {
    code c;
    for (const char bit : text) {
        c.bits = (c.bits << 1) | (bit == '1' ? 1U : 0U);
        ++c.length;
    }
    return c;
}

// libtiff codes a run of 2624 or more as 2560 make-ups until less is left,
// then as below.
constexpr std::uint32_t span_limit = 2624;
constexpr std::uint32_t longest_makeup = 2560;

// A run's whole code for each run below span_limit: the make-up code for its
// multiple of 64 (from 64 on) followed by the terminating code for the rest,
// as one entry: the bits shifted left by 5 over their length (at most 25).
using span_table = std::array<std::uint32_t, span_limit>;
constexpr unsigned length_bits = 5;
constexpr std::uint32_t length_mask = (1U << length_bits) - 1;

constexpr span_table make_span_table(const terminating_table& terminating, const makeup_table& makeup) {
    span_table table{};
    for (std::uint32_t run = 0; run < span_limit; ++run) {
        code whole;
        if (const std::uint32_t sixty_fours = run / makeup_step; sixty_fours != 0) {
            whole = code_of(sixty_fours <= makeup.size() ? makeup[sixty_fours - 1]
                                                         : extended_makeup[sixty_fours - makeup.size() - 1]);
        }
        const code rest = code_of(terminating[run % makeup_step]);
        whole.bits = (whole.bits << rest.length) | rest.bits;
        whole.length += rest.length;
        table[run] = (whole.bits << length_bits) | whole.length;
    }
    return table;
}

constexpr span_table white_spans = make_span_table(white_terminating, white_makeup);
constexpr span_table black_spans = make_span_table(black_terminating, black_makeup);
constexpr code longest_white_makeup = code_of(extended_makeup.back());

static_assert(white_spans[0] == ((0x35U << length_bits) | 8U));
static_assert(black_spans[64] == ((0x3C37U << length_bits) | 20U)); // 0000001111 then 0000110111
static_assert(span_limit == longest_makeup + makeup_step);
static_assert(longest_makeup == (makeup_codes + extended_makeup_codes) * makeup_step);

// Mode codes, vertical by b1 - a1 from -3 to 3 (as libtiff indexes them).
constexpr std::int32_t max_vertical = 3;
constexpr code pass_code = code_of("0001");
constexpr code horizontal_code = code_of("001");
constexpr std::array<code, 2 * max_vertical + 1> vertical_codes{
    code_of("0000011"), code_of("000011"), code_of("011"),    code_of("1"),
    code_of("010"),     code_of("000010"), code_of("0000010")};
// The end of the facsimile block: EOL twice.
constexpr code end_of_block = code_of("000000000001000000000001");

static_assert(horizontal_code.bits == 1 && horizontal_code.length == 3);

// The strip's bits, most significant first, gathered 64 at a time and stored
// as 8 bytes; the room is drained when fewer than 8 bytes are left in it.
class bit_sink {
public:
    explicit bit_sink(const t6_output& output)
        : start_(output.room.data()), out_(start_), last_word_(start_ + output.room.size() - sizeof(std::uint64_t)),
          drain_(output.drain), context_(output.context) {}

    // `length` is below 64 and `bits` has nothing above it.
    void put(std::uint64_t bits, unsigned length) {
        if (length < free_) {
            pending_ = (pending_ << length) | bits;
            free_ -= length;
            return;
        }
        // free_ is at most 63 here, since length is.
        length -= free_;
        store((pending_ << free_) | (bits >> length));
        // Bits of `bits` already stored stay above the pending ones and are
        // shifted out before the next store.
        pending_ = bits;
        free_ = 64 - length;
    }

    void put(code c) { put(c.bits, c.length); }

    void put_ones(std::size_t count) {
        for (; count > 32; count -= 32) {
            put(0xFFFFFFFFU, 32);
        }
        put((std::uint64_t{1} << count) - 1, static_cast<unsigned>(count));
    }

    // Stores what is pending, the last byte filled with zero bits; gives
    // the bytes left in the room.
    std::size_t finish() {
        if (free_ < 64) {
            const unsigned pending_bits = 64 - free_;
            make_room();
            store_big(out_, pending_ << free_);
            out_ += (pending_bits + 7) / 8;
            free_ = 64;
        }
        return static_cast<std::size_t>(out_ - start_);
    }

    bool failed() const { return failed_; }

    // The bits put so far.
    std::uint64_t bits() const { return (drained_ + static_cast<std::uint64_t>(out_ - start_)) * 8 + (64 - free_); }

private:
    void store(std::uint64_t word) {
        make_room();
        store_big(out_, word);
        out_ += sizeof word;
    }

    void make_room() {
        if (out_ > last_word_) [[unlikely]] {
            drain_room();
        }
    }

    void drain_room() {
        drained_ += static_cast<std::uint64_t>(out_ - start_);
        if (!failed_ && (drain_ == nullptr || !drain_(context_, {start_, static_cast<std::size_t>(out_ - start_)}))) {
            failed_ = true;
        }
        out_ = start_;
    }

    std::uint64_t pending_ = 0; // the low 64 - free_ bits are pending
    unsigned free_ = 64;
    std::uint8_t* const start_;
    std::uint8_t* out_;
    std::uint8_t* const last_word_; // the last place a whole word fits
    bool (*const drain_)(void*, std::span<const std::uint8_t>);
    void* const context_;
    bool failed_ = false;
    std::uint64_t drained_ = 0;
};

// The bits set in `x`, without a library call where the processor's
// instruction set is not assumed.
inline int count_ones(std::uint64_t x) {
#if defined(__POPCNT__)
    return std::popcount(x);
#else
    x -= (x >> 1) & 0x5555555555555555U;
    x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<int>((x * 0x0101010101010101U) >> 56);
#endif
}

constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// Appends the positions of the bits set in `changed` (bit 63 the first
// pixel, at `base`) to `out`, in pixel order. The first two are taken from
// the top whether or not there are two (a word of a sparse row mostly has
// one or two, and a loop would end unforeseen on each); what a word has
// beyond them is taken lowest bit first (each step one instruction long)
// and written from the back. Up to two places past the last change may be
// written: the list's room and its ends allow for it.
inline std::uint32_t* list_changes(std::uint64_t changed, std::uint32_t base, std::uint32_t* out) {
    if (changed == 0) {
        return out;
    }
    const int count = count_ones(changed);
    const int first = std::countl_zero(changed);
    changed ^= top_bit >> first;
    out[0] = base + static_cast<std::uint32_t>(first);
    const int second = std::countl_zero(changed); // 64 when there is none
    out[1] = base + static_cast<std::uint32_t>(second);
    if (count > 2) {
        changed ^= top_bit >> second;
        std::uint32_t* at = out + count;
        const std::uint32_t last = base + 63;
        do {
            *--at = last - static_cast<std::uint32_t>(std::countr_zero(changed));
            changed &= changed - 1;
        } while (changed != 0);
    }
    return out + count;
}

// Writes the row's changing elements (the pixels whose colour differs from
// the pixel before; before the first there is white) in order, then
// t6_row_ends ends (`width`); gives the place of the first end. A word's
// changes are its bits against the word shifted by one pixel, the previous
// word's last pixel shifted in.
std::uint32_t* find_changes(const std::uint8_t* row, std::uint32_t width, std::uint32_t* out) {
    std::uint64_t before = 0; // the last pixel of the previous word, in bit 63
    std::uint32_t base = 0;
    for (const std::uint32_t whole_end = width & ~63U; base < whole_end; base += 64, row += 8) {
        const std::uint64_t word = load_big(row);
        out = list_changes(word ^ ((word >> 1) | before), base, out);
        before = word << 63;
    }
    if (const std::uint32_t rest = width - base; rest != 0) {
        std::uint64_t word = 0;
        for (std::uint32_t byte = 0; byte * 8 < rest; ++byte) {
            word |= static_cast<std::uint64_t>(row[byte]) << (56 - 8 * byte);
        }
        const std::uint64_t inside = ~std::uint64_t{0} << (64 - rest);
        word &= inside;
        out = list_changes((word ^ ((word >> 1) | before)) & inside, base, out);
    }
    std::fill_n(out, t6_row_ends, width);
    return out;
}

bool same_row(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width) {
    const std::size_t whole_bytes = width / 8;
    if (std::memcmp(a, b, whole_bytes) != 0) {
        return false;
    }
    const unsigned rest = width % 8;
    return rest == 0 || ((a[whole_bytes] ^ b[whole_bytes]) & (0xFF00U >> rest) & 0xFFU) == 0;
}

void put_span(bit_sink& sink, std::uint32_t run, const span_table& table) {
    for (; run >= span_limit; run -= longest_makeup) {
        sink.put(longest_white_makeup);
    }
    sink.put(table[run] >> length_bits, table[run] & length_mask);
}

// Horizontal mode: its code and the two runs' codes, in one put when both
// runs are in the tables (at most 3 + 25 + 25 bits).
inline void put_horizontal(bit_sink& sink, std::uint32_t first, std::uint32_t second, const span_table& first_table,
                           const span_table& second_table) {
    if (first < span_limit && second < span_limit) [[likely]] {
        const std::uint32_t a = first_table[first];
        const std::uint32_t b = second_table[second];
        const unsigned a_length = a & length_mask;
        const unsigned b_length = b & length_mask;
        const std::uint64_t bits =
            ((((std::uint64_t{1} << a_length) | (a >> length_bits)) << b_length) | (b >> length_bits));
        sink.put(bits, horizontal_code.length + a_length + b_length);
        return;
    }
    sink.put(horizontal_code);
    put_span(sink, first, first_table);
    put_span(sink, second, second_table);
}

// The walk over one row: the row's changing elements `a` and the reference
// line's `b` (both ending in t6_row_ends widths), a0, and the places of a1
// in `a` and of b1 in `b`.
struct row_walk {
    const std::uint32_t* a;
    const std::uint32_t* b;
    std::uint32_t width;
    std::uint32_t a0 = 0;
    std::size_t ia = 0;
    std::size_t ib = 0;
};

// Moves b1 to the first reference change after a0 whose colour is the
// opposite of a0's `colour`: a change at an even place turns to black, so
// it is the first after a0 at a place of parity `colour`. The changes
// before b1's place minus one are all at or before a0 (b1 passes over at
// most one for its colour), and mostly b1 moves on by one step of two
// places or none.
inline void find_b1(row_walk& w, std::uint32_t colour) {
    std::ptrdiff_t j = static_cast<std::ptrdiff_t>(w.ib) - static_cast<std::ptrdiff_t>((w.ib ^ colour) & 1U);
    j += j < 0 ? 2 : 0;
    j += w.b[j] <= w.a0 ? 2 : 0;
    while (w.b[j] <= w.a0) {
        j += 2;
    }
    w.ib = static_cast<std::size_t>(j);
}

constexpr std::array<const span_table*, 2> spans_of_colour{&white_spans, &black_spans};

// One step from a0 of `colour`, the modes tried in libtiff's order. Pass:
// a0 goes under b2 and keeps its colour (the next b1 is two places on: the
// first after b2 of its parity); vertical (b1 - a1 from -3 to 3): a0 goes to
// a1 and turns; horizontal: the runs a0..a1 and a1..a2, and a0 goes to a2.
// Says whether a0 kept its colour or turned, or the row has ended.
enum class step { kept_colour, turned, row_end };

inline step code_step(bit_sink& sink, row_walk& w, std::uint32_t colour) {
    const std::uint32_t a1 = w.a[w.ia];
    const std::uint32_t b2 = w.b[w.ib + 1];
    if (b2 < a1) {
        sink.put(pass_code);
        w.a0 = b2;
        w.ib += 2;
        return step::kept_colour;
    }
    const std::int32_t d = static_cast<std::int32_t>(w.b[w.ib]) - static_cast<std::int32_t>(a1);
    if (static_cast<std::uint32_t>(d + max_vertical) <= 2 * max_vertical) {
        sink.put(vertical_codes[static_cast<std::size_t>(d + max_vertical)]);
        w.a0 = a1;
        ++w.ia;
        if (w.a0 >= w.width) {
            return step::row_end;
        }
        find_b1(w, colour ^ 1U);
        return step::turned;
    }
    const std::uint32_t a2 = w.a[w.ia + 1];
    put_horizontal(sink, a1 - w.a0, a2 - a1, *spans_of_colour[colour], *spans_of_colour[colour ^ 1U]);
    w.a0 = a2;
    w.ia += 2;
    if (w.a0 >= w.width) {
        return step::row_end;
    }
    find_b1(w, colour);
    return step::kept_colour;
}

// Codes from a0 of `colour` on, until a vertical code turns a0's colour
// (true) or the row ends (false).
template <std::uint32_t colour>
inline bool code_while_colour(bit_sink& sink, row_walk& w) {
    for (;;) {
        const step s = code_step(sink, w, colour);
        if (s != step::kept_colour) {
            return s == step::turned;
        }
    }
}

// Codes one row from its changing elements against the reference line's,
// a step at a time. a0 starts on the first pixel as white, a1 and b1 at the
// first changes (from the first pixel on); each of a0, a1 and b1 only moves
// forward, so both lists are walked once.
void code_row_by_steps(bit_sink& sink, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t width) {
    row_walk w{a, b, width};
    while (code_while_colour<0>(sink, w) && code_while_colour<1>(sink, w)) {}
}

// --- Runs of vertical codes by at most one pixel ---
//
// Text repeats the row above closely: most steps of its busy rows have a1
// within one pixel of b1. Such a step is never a pass (b2 > b1 >= a1 - 1);
// a0 goes to a1 and turns, and when b2 is after a1 the next b1 is b2 (the
// reference changes of its colour before it are at or before a1), so a1 and
// b1 move on together by one place. Such steps are found run_steps at a
// time and their codes put at once, which takes the choice of mode out of
// each of them.
constexpr unsigned run_steps = 8;
// A look at run_steps steps reads up to run_steps - 1 places past a1 and
// run_steps past b1, which is at most one place past the first end.
static_assert(t6_row_ends >= run_steps + 2);

// The codes of four steps, indexed by `near | right << 4`: bit i of `near`
// set when step i's b1 - a1 is not 0, of `right` when a1 is after b1
// (vertical right 1 is 011, left 1 is 010, 0 is 1). Each entry is its bits
// shifted left by 5 over their length.
constexpr unsigned table_steps = 4;
constexpr unsigned table_mask = (1U << table_steps) - 1;

constexpr std::array<std::uint32_t, 1U << (2 * table_steps)> make_run_codes() {
    std::array<std::uint32_t, 1U << (2 * table_steps)> table{};
    for (unsigned near = 0; near <= table_mask; ++near) {
        for (unsigned right = 0; right <= table_mask; ++right) {
            code c;
            for (unsigned step = 0; step < table_steps; ++step) {
                const std::int32_t d = ((near >> step) & 1U) == 0 ? 0 : ((right >> step) & 1U) != 0 ? -1 : 1;
                const code v = vertical_codes[static_cast<std::size_t>(d + max_vertical)];
                c.bits = (c.bits << v.length) | v.bits;
                c.length += v.length;
            }
            table[near | (right << table_steps)] = (c.bits << length_bits) | c.length;
        }
    }
    return table;
}

constexpr auto run_codes = make_run_codes();

static_assert(run_codes[0] == ((0xFU << length_bits) | 4U));               // 1 1 1 1
static_assert(run_codes[0x1 | 0x10] == ((0x1FU << length_bits) | 6U));     // 011 1 1 1
static_assert(run_codes[0xF] == ((0b010010010010U << length_bits) | 12U)); // 010 four times

// The run_steps steps from a1 and b1 on: bit i of `steps` set when step i
// is one of a run (taken alone), of `near` and `right` as in run_codes.
struct run_look {
    unsigned steps;
    unsigned near;
    unsigned right;
};

#if defined(__SSE2__)
// Four steps' lanes: all ones where the step is one of a run; `same` where
// a1 is b1, `right` where a1 is after b1. The places are below 2^31, so
// signed comparisons order them.
inline __m128i look_at_four(const std::uint32_t* a, const std::uint32_t* b, __m128i& same, __m128i& right) {
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 1));
    const __m128i d = _mm_sub_epi32(a1, b1);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i far =
        _mm_or_si128(_mm_cmpgt_epi32(d, one), _mm_cmplt_epi32(d, _mm_sub_epi32(_mm_setzero_si128(), one)));
    same = _mm_cmpeq_epi32(a1, b1);
    right = _mm_cmpgt_epi32(a1, b1);
    return _mm_andnot_si128(far, _mm_cmpgt_epi32(b2, a1));
}
#endif

inline run_look look_at_steps(const std::uint32_t* a, const std::uint32_t* b) {
#if defined(__SSE2__)
    static_assert(run_steps == 2 * table_steps);
    __m128i same_low;
    __m128i same_high;
    __m128i right_low;
    __m128i right_high;
    const __m128i steps_low = look_at_four(a, b, same_low, right_low);
    const __m128i steps_high = look_at_four(a + 4, b + 4, same_high, right_high);
    // Narrowed to a byte a step: the steps in the low half, `same` above.
    const __m128i steps_same =
        _mm_packs_epi16(_mm_packs_epi32(steps_low, steps_high), _mm_packs_epi32(same_low, same_high));
    const __m128i right = _mm_packs_epi16(_mm_packs_epi32(right_low, right_high), _mm_setzero_si128());
    const auto both = static_cast<unsigned>(_mm_movemask_epi8(steps_same));
    return {both & 0xFFU, ~(both >> 8) & 0xFFU, static_cast<unsigned>(_mm_movemask_epi8(right))};
#else
    run_look look{0, 0, 0};
    for (unsigned step = 0; step < run_steps; ++step) {
        const unsigned bit = 1U << step;
        look.steps |= a[step] + 1 >= b[step] && a[step] <= b[step] + 1 && b[step + 1] > a[step] ? bit : 0;
        look.near |= a[step] != b[step] ? bit : 0;
        look.right |= a[step] > b[step] ? bit : 0;
    }
    return look;
#endif
}

// Codes the run of steps from a0 on, none to run_steps of them; gives their
// number. The walk is only touched when there is a run, so that when none
// is foreseen the next step does not wait for this one's loads.
inline unsigned code_run(bit_sink& sink, row_walk& w) {
    const run_look look = look_at_steps(w.a + w.ia, w.b + w.ib);
    if ((look.steps & 1U) == 0) {
        return 0;
    }
    const auto count = static_cast<unsigned>(std::countr_one(look.steps));
    // The steps after the run are taken as 0s (1) and cut off.
    const unsigned in_run = (1U << count) - 1;
    const unsigned near = look.near & in_run;
    const unsigned right = look.right & in_run;
    const std::uint32_t first = run_codes[(near & table_mask) | ((right & table_mask) << table_steps)];
    const std::uint32_t second = run_codes[(near >> table_steps) | ((right >> table_steps) << table_steps)];
    const unsigned second_length = second & length_mask;
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(first >> length_bits) << second_length) | (second >> length_bits);
    const unsigned rest = run_steps - count;
    sink.put(bits >> rest, (first & length_mask) + second_length - rest);
    w.ia += count;
    w.ib += count;
    w.a0 = w.a[w.ia - 1];
    return count;
}

// Codes one row as code_row_by_steps does, taking runs where they are.
void code_row_by_runs(bit_sink& sink, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t width) {
    row_walk w{a, b, width};
    std::uint32_t colour = 0;
    for (;;) {
        const unsigned run = code_run(sink, w);
        colour ^= run & 1U;
        if (run == run_steps) {
            continue;
        }
        const step s = code_step(sink, w, colour);
        if (s == step::row_end) {
            return;
        }
        colour ^= s == step::turned ? 1U : 0U;
    }
}

} // namespace

std::optional<std::size_t> encode_t6(const t6_picture& picture, std::span<std::uint32_t> changes,
                                     const t6_output& output) {
    constexpr std::uint32_t widest = (std::uint32_t{1} << 31) - 4;
    const std::uint32_t width = picture.width;
    if (width == 0 || width > widest || picture.row_bytes < (static_cast<std::size_t>(width) + 7) / 8 ||
        (picture.height != 0 && picture.rows.size() / picture.row_bytes < picture.height) ||
        changes.size() < t6_changes_room(width) || output.room.size() < t6_min_room) {
        return std::nullopt;
    }
    // The first row's reference is white: no changes.
    std::uint32_t* reference = changes.data();
    std::fill_n(reference, t6_row_ends, width);
    std::size_t reference_changes = 0;
    std::uint32_t* current = changes.data() + width + t6_row_ends;

    bit_sink sink(output);
    const std::uint8_t* previous = nullptr;
    const std::uint8_t* row = picture.rows.data();
    // A row coded in under 3.5 bits a change is mostly runs, and so mostly
    // is the next one; rows of random dots take 4 or more, and looking for
    // runs there costs more than it saves.
    constexpr std::uint64_t run_row_half_bits = 7;
    bool by_runs = false;
    for (std::uint32_t y = 0; y < picture.height; ++y, previous = row, row += picture.row_bytes) {
        if (previous != nullptr && same_row(row, previous, width)) {
            // Each change sits over its like: all vertical 0, the end too.
            sink.put_ones(reference_changes + 1);
        } else {
            const std::uint32_t* end = find_changes(row, width, current);
            const std::uint64_t bits_before = sink.bits();
            if (by_runs) {
                code_row_by_runs(sink, current, reference, width);
            } else {
                code_row_by_steps(sink, current, reference, width);
            }
            reference_changes = static_cast<std::size_t>(end - current);
            by_runs = (sink.bits() - bits_before) * 2 < run_row_half_bits * reference_changes;
            std::swap(current, reference);
        }
        if (sink.failed()) {
            return std::nullopt;
        }
    }
    sink.put(end_of_block);
    const std::size_t left = sink.finish();
    if (sink.failed()) {
        return std::nullopt;
    }
    return left;
}

} // namespace tavrin::image
