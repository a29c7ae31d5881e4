#include "fields.h"

#include <algorithm>

namespace tavrin::x9 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename Pred>
bool every(std::string_view v, Pred p) {
    return std::all_of(v.begin(), v.end(), p);
}

} // namespace

const char* type_name(field_type t) {
    switch (t) {
    case field_type::n: return "N";
    case field_type::a: return "A";
    case field_type::an: return "AN";
    case field_type::ans: return "ANS";
    case field_type::nb: return "NB";
    case field_type::ns: return "NS";
    case field_type::nbsm: return "NBSM";
    case field_type::nbsmos: return "NBSMOS";
    case field_type::b: return "B";
    }
    return "?";
}

bool is_special(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_blank(std::string_view value) {
    return every(value, [](char c) { return c == ' '; });
}

bool all_digits(std::string_view value) { return !value.empty() && every(value, is_digit); }

bool holds_type(std::string_view v, field_type t) {
    switch (t) {
    case field_type::n: return all_digits(v);
    case field_type::a: return every(v, [](char c) { return is_letter(c) || c == ' '; });
    case field_type::an: return every(v, [](char c) { return is_letter(c) || is_digit(c) || c == ' '; });
    case field_type::ans: return every(v, [](char c) { return c >= 0x20 && c <= 0x7E; });
    case field_type::ns: return every(v, [](char c) { return is_digit(c) || is_special(c) || c == ' '; });
    case field_type::nbsm: return every(v, [](char c) { return is_digit(c) || c == ' ' || c == '-' || c == '*'; });
    case field_type::nbsmos:
        return every(v, [](char c) { return is_digit(c) || c == ' ' || c == '-' || c == '*' || c == '/'; });
    case field_type::b: return is_blank(v);
    case field_type::nb: {
        const auto first = v.find_first_not_of(' ');
        if (first == std::string_view::npos) return false;
        const auto last = v.find_last_not_of(' ');
        return all_digits(v.substr(first, last - first + 1));
    }
    }
    return false;
}

int aba_check_digit(std::string_view d) {
    static constexpr int weights[8] = {3, 7, 1, 3, 7, 1, 3, 7};
    int sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += weights[i] * (d[i] - '0');
    return (10 - sum % 10) % 10;
}

bool aba_valid(std::string_view nine) {
    return nine.size() == 9 && all_digits(nine) && aba_check_digit(nine) == nine[8] - '0';
}

std::optional<std::uint64_t> parse_digits(std::string_view value) {
    if (!all_digits(value) || value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

bool valid_date(std::string_view d) {
    if (d.size() != 8 || !all_digits(d)) return false;
    const auto year = *parse_digits(d.substr(0, 4));
    const auto month = *parse_digits(d.substr(4, 2));
    const auto day = *parse_digits(d.substr(6, 2));
    if (year < 1993 || month < 1 || month > 12 || day < 1) return false;
    static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned last = days[month - 1] + ((month == 2 && leap) ? 1u : 0u);
    return day <= last;
}

bool valid_time(std::string_view t) {
    if (t.size() != 4 || !all_digits(t)) return false;
    return *parse_digits(t.substr(0, 2)) < 24 && *parse_digits(t.substr(2, 2)) < 60;
}

std::string zero_fill(std::uint64_t n, std::size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

std::string left(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, std::min(text.size(), width)));
    s.resize(width, ' ');
    return s;
}

std::string right(std::string_view text, std::size_t width) {
    if (text.size() >= width) return std::string(text.substr(text.size() - width));
    return std::string(width - text.size(), ' ') + std::string(text);
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

} // namespace tavrin::x9
