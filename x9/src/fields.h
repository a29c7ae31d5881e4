// Field values of X9 records: data types, routing numbers, dates and times.
// Pure functions over text, shared by the writer and the checker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::x9 {

// Data types of the record layouts.
enum class field_type {
    n,      // digits, zero-filled
    a,      // letters and blank
    an,     // letters, digits and blank
    ans,    // printable characters
    nb,     // digits or blank, at least one digit, no blank between digits
    ns,     // digits and specials
    nbsm,   // MICR: digits, blank, '-' and '*'
    nbsmos, // MICR on-us: as nbsm, and '/'
    b,      // blank only (reserved)
};

const char* type_name(field_type t);

// Whether `value` (the whole field, fill included) is of type `t`.
bool holds_type(std::string_view value, field_type t);

bool is_blank(std::string_view value);
bool all_digits(std::string_view value);
bool is_special(char c);

// The ABA check digit of the first 8 digits of `rtn` (weights 3, 7, 1).
int aba_check_digit(std::string_view first_eight);
// Whether 9 digits pass the ABA check.
bool aba_valid(std::string_view nine);

// YYYYMMDD a real calendar date with its year 1993-9999; HHMM a time of day.
bool valid_date(std::string_view yyyymmdd);
bool valid_time(std::string_view hhmm);

// Digits of `value` as a number; nullopt when any is not a digit or it is empty.
std::optional<std::uint64_t> parse_digits(std::string_view value);

// Right-justified zero-filled digits of `n` in `width` (n must fit).
std::string zero_fill(std::uint64_t n, std::size_t width);
// `text` left-justified, blank-filled to `width` (cut to it).
std::string left(std::string_view text, std::size_t width);
// `text` right-justified, blank-filled to `width` (cut to its last `width`).
std::string right(std::string_view text, std::size_t width);

std::string trim(std::string_view text);

} // namespace tavrin::x9
