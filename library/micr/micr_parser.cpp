#include "micr/micr_parser.h"

#include <cstring>

namespace tavrin::micr {

static_assert(sizeof(MICR_Parsed::account) == field_slot && sizeof(MICR_Parsed::check_number) == field_slot &&
                  sizeof(MICR_Parsed::bank) == field_slot && sizeof(MICR_Parsed::aux_onus) == field_slot &&
                  sizeof(MICR_Parsed::amount) == field_slot,
              "every field slot of the record has one size");
static_assert(bank_offset + bank_length <= full_routing_length, "the bank number lies inside the routing field");

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of `text` when it has at most `limit` characters, else absent. Reads
// no further than limit + 1 characters, so an overlong line is never scanned
// to its end (and a line in the record's own micr_text never beyond it).
std::int32_t bounded_length(const char* text, std::size_t limit) {
    for (std::size_t i = 0; i <= limit; ++i) {
        if (text[i] == '\0') {
            return static_cast<std::int32_t>(i);
        }
    }
    return absent;
}

std::int32_t find_from(const parser_state& state, char symbol, std::int32_t from) {
    for (std::int32_t i = from; i < state.working_length; ++i) {
        if (state.working[i] == symbol) {
            return i;
        }
    }
    return absent;
}

std::int32_t find_last(const parser_state& state, char symbol) {
    for (std::int32_t i = state.working_length - 1; i >= 0; --i) {
        if (state.working[i] == symbol) {
            return i;
        }
    }
    return absent;
}

// The first occurrence of `symbol` and the next one after it.
void find_pair(const parser_state& state, char symbol, std::int32_t& first, std::int32_t& second) {
    first = find_from(state, symbol, 0);
    second = first == absent ? absent : find_from(state, symbol, first + 1);
}

void find_symbols(parser_state& state) {
    symbol_positions& s = state.symbols;
    find_pair(state, transit_symbol, s.t1, s.t2);
    find_pair(state, amount_symbol, s.a1, s.a2);
    find_pair(state, on_us_symbol, s.o1, s.o2);
    s.o3 = absent;
    if (s.o2 != absent) {
        const std::int32_t last = find_last(state, on_us_symbol);
        if (last > s.o2) {
            s.o3 = last;
        }
    }
}

void put_in_front(parser_state& state, char symbol) {
    std::memmove(state.working + 1, state.working, static_cast<std::size_t>(state.working_length) + 1);
    state.working[0] = symbol;
    ++state.working_length;
}

// A line that does not open with a transit or on-us symbol lost its first
// symbol in the reader; put it back in front of whichever comes first. A
// single digit before the first transit symbol is the external processing
// code, not a lost symbol.
void repair_opening_symbol(parser_state& state) {
    const symbol_positions& s = state.symbols;
    const char first = state.working[0];
    if (first == transit_symbol || first == on_us_symbol || (s.t1 == absent && s.o1 == absent)) {
        return;
    }
    const bool on_us_first = s.t1 == absent || (s.o1 != absent && s.o1 < s.t1);
    if (on_us_first) {
        put_in_front(state, on_us_symbol);
    } else if (s.t1 == 1 && is_digit(first)) {
        return;
    } else {
        put_in_front(state, transit_symbol);
    }
    find_symbols(state);
}

// The characters strictly between two symbol positions.
text_range between(std::int32_t x, std::int32_t y) { return {x + 1, y}; }

std::int32_t length_of(text_range r) { return r.end > r.begin ? r.end - r.begin : 0; }

std::int32_t digits_from(const parser_state& state, std::int32_t from) {
    std::int32_t i = from;
    while (i < state.working_length && is_digit(state.working[i])) {
        ++i;
    }
    return i - from;
}

// Digit run after the on-us symbol: non-digits before it are skipped, but an
// amount symbol or the end of the line ends the search.
text_range serial_after(const parser_state& state, std::int32_t o1) {
    std::int32_t i = o1 + 1;
    while (i < state.working_length && !is_digit(state.working[i])) {
        if (state.working[i] == amount_symbol) {
            return {};
        }
        ++i;
    }
    return {i, i + digits_from(state, i)};
}

struct side_run {
    bool looked_for = false;
    bool qualifies = false;
    text_range digits;
};

// Digits right after the second transit symbol (one space may stand before
// them); a check number there is 3 or 4 digits with more of the line after it.
side_run front_run(const parser_state& state, std::int32_t t2) {
    side_run run;
    std::int32_t start = t2 + 1;
    if (start < state.working_length && state.working[start] == ' ') {
        ++start;
    }
    if (start >= state.working_length || !is_digit(state.working[start])) {
        return run;
    }
    run.looked_for = true;
    run.digits = {start, start + digits_from(state, start)};
    const std::int32_t count = length_of(run.digits);
    run.qualifies = count >= shortest_serial && count <= longest_side_serial && run.digits.end < state.working_length;
    return run;
}

// Digits ending just before the first on-us symbol (one space may stand
// between); 3 or 4 of them, with a separating character left of them.
side_run back_run(const parser_state& state, std::int32_t o1) {
    side_run run;
    std::int32_t end = o1;
    if (end > 0 && state.working[end - 1] == ' ') {
        --end;
    }
    std::int32_t begin = end;
    while (begin > 0 && is_digit(state.working[begin - 1])) {
        --begin;
    }
    run.looked_for = true;
    run.digits = {begin, end};
    const std::int32_t count = length_of(run.digits);
    run.qualifies = count >= shortest_serial && count <= longest_side_serial && begin > 0;
    return run;
}

struct on_us_fields {
    text_range aux_onus;
    text_range check_number;
    text_range account;
};

// The six placements of account, check number and auxiliary on-us field, in
// the order they are tried; the first that fits the line wins.
on_us_fields place_on_us_fields(const parser_state& state) {
    const symbol_positions& s = state.symbols;
    on_us_fields f;
    if (s.t1 == absent || s.t2 == absent || s.o1 == absent) {
        return f;
    }
    if (s.o2 != absent && s.o3 != absent && s.o1 < s.t1 && s.t2 < s.o3) {
        f.aux_onus = between(s.o1, s.o2);
        f.check_number = f.aux_onus;
        f.account = between(s.t2, s.o3);
        return f;
    }
    if (s.o2 == absent && s.o1 > s.t2) {
        const text_range serial = serial_after(state, s.o1);
        if (length_of(serial) >= shortest_serial) {
            f.check_number = serial;
            f.account = between(s.t2, s.o1);
            return f;
        }
    }
    if (s.o2 != absent && s.o1 > s.t2) {
        f.check_number = between(s.o1, s.o2);
        f.account = between(s.t2, s.o1);
        return f;
    }
    if (s.o2 != absent) {
        return f;
    }
    const side_run front = front_run(state, s.t2);
    if (front.qualifies) {
        // The one character after the run separates it from the account.
        f.check_number = front.digits;
        f.account = {front.digits.end + 1, s.o1};
        return f;
    }
    if (front.looked_for) {
        const side_run back = back_run(state, s.o1);
        if (back.qualifies) {
            f.check_number = back.digits;
            f.account = {front.digits.begin, back.digits.begin - 1};
            return f;
        }
    }
    if (s.o1 > s.t2) {
        f.account = between(s.t2, s.o1);
    }
    return f;
}

// Copies a range of the working line into a field slot; false when it does
// not fit (a cut field would describe another cheque).
bool fill(const parser_state& state, text_range range, char (&slot)[field_slot]) {
    const std::int32_t count = length_of(range);
    if (static_cast<std::size_t>(count) > longest_field) {
        return false;
    }
    std::memcpy(slot, state.working + range.begin, static_cast<std::size_t>(count));
    slot[count] = '\0';
    return true;
}

char account_letter(char c) {
    switch (c) {
    case dash_symbol: return dash_in_account;
    case amount_symbol: return amount_in_account;
    case transit_symbol: return transit_in_account;
    case on_us_symbol: return on_us_in_account;
    default: return c;
    }
}

// Anything up to an on-us symbol inside the account is not part of it; the
// symbols left are written as lower-case letters.
bool fill_account(parser_state& state, text_range range) {
    for (std::int32_t i = range.begin; i < range.end; ++i) {
        if (state.working[i] == on_us_symbol) {
            range.begin = i + 1;
            break;
        }
    }
    if (!fill(state, range, state.account)) {
        return false;
    }
    for (char& c : state.account) {
        c = account_letter(c);
    }
    return true;
}

bool split_line(parser_state& state) {
    find_symbols(state);
    repair_opening_symbol(state);
    const symbol_positions& s = state.symbols;

    if (s.t1 != absent && s.t2 != absent && !fill(state, between(s.t1, s.t2), state.routing)) {
        return false;
    }
    if (s.a1 != absent && s.a2 != absent && !fill(state, between(s.a1, s.a2), state.amount)) {
        return false;
    }
    const on_us_fields f = place_on_us_fields(state);
    if (!fill(state, f.aux_onus, state.aux_onus) || !fill(state, f.check_number, state.check_number) ||
        !fill_account(state, f.account)) {
        return false;
    }

    if (s.t1 > 0 && is_digit(state.working[s.t1 - 1])) {
        state.epc = state.working[s.t1 - 1];
    }
    if (std::strlen(state.routing) == full_routing_length) {
        std::memcpy(state.bank, state.routing + bank_offset, bank_length);
    }
    state.check_type = state.aux_onus[0] != '\0' ? check_type_with_aux_onus : check_type_plain;
    return true;
}

} // namespace

std::int32_t parse_micr(parser_state& state, const char* micr_line, MICR_Parsed* parsed) {
    state = parser_state{};
    if (micr_line == nullptr || parsed == nullptr || parsed->micr_status != good_read_status) {
        return 0;
    }
    const std::int32_t length = bounded_length(micr_line, longest_line);
    if (length == absent) {
        return 0;
    }
    // Copied before anything is written: micr_line may be parsed->micr_text.
    std::memcpy(state.line, micr_line, static_cast<std::size_t>(length));

    // Leading spaces are the reader's padding, not part of the first field.
    std::int32_t first = 0;
    while (first < length && state.line[first] == ' ') {
        ++first;
    }
    state.working_length = length - first;
    std::memcpy(state.working, state.line + first, static_cast<std::size_t>(state.working_length));

    if (!split_line(state)) {
        return 0;
    }

    parsed->check_type = state.check_type;
    std::memcpy(parsed->micr_text, state.line, line_slot);
    std::memcpy(parsed->routing, state.routing, field_slot);
    std::memcpy(parsed->account, state.account, field_slot);
    std::memcpy(parsed->check_number, state.check_number, field_slot);
    std::memcpy(parsed->bank, state.bank, field_slot);
    std::memcpy(parsed->aux_onus, state.aux_onus, field_slot);
    std::memcpy(parsed->amount, state.amount, field_slot);
    parsed->epc = state.epc;
    return 1;
}

std::int32_t parse_micr(const char* micr_line, MICR_Parsed* parsed) {
    parser_state state;
    return parse_micr(state, micr_line, parsed);
}

} // namespace tavrin::micr
