#include "charset.h"

#include <array>

namespace tavrin::x9 {

namespace {

constexpr std::uint8_t ebcdic_substitute = 0x3F;
constexpr char ascii_substitute = 0x1A;
constexpr char first_printable = 0x20;
constexpr char last_printable = 0x7E;

// Code page 037 for ASCII 0x20-0x7E, in ASCII order.
constexpr std::array<std::uint8_t, 95> cp037 = {
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, // ' '../
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, // 0..?
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, // @..O
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xBA, 0xE0, 0xBB, 0xB0, 0x6D, // P.._
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, // `..o
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1};      // p..~

constexpr std::array<char, 256> reverse_table() {
    std::array<char, 256> t{};
    for (auto& c : t) c = ascii_substitute;
    for (std::size_t i = 0; i < cp037.size(); ++i) t[cp037[i]] = static_cast<char>(first_printable + i);
    // IBM-1047's places of the three characters that differ from 037.
    t[0xAD] = '[';
    t[0xBD] = ']';
    t[0x5F] = '^';
    return t;
}

constexpr std::array<char, 256> from_cp037 = reverse_table();

} // namespace

std::uint8_t to_ebcdic(char c) {
    if (c < first_printable || c > last_printable) return ebcdic_substitute;
    return cp037[static_cast<std::size_t>(c - first_printable)];
}

char from_ebcdic(std::uint8_t b) { return from_cp037[b]; }

char from_ascii(std::uint8_t b) {
    const char c = static_cast<char>(b);
    return (b >= 0x20 && b <= 0x7E) ? c : ascii_substitute;
}

void encode_into(std::string_view text, encoding enc, std::uint8_t* out) {
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = enc == encoding::ebcdic ? to_ebcdic(text[i]) : static_cast<std::uint8_t>(text[i]);
}

std::string decode(std::span<const std::uint8_t> bytes, encoding enc) {
    std::string s(bytes.size(), ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        s[i] = enc == encoding::ebcdic ? from_ebcdic(bytes[i]) : from_ascii(bytes[i]);
    return s;
}

} // namespace tavrin::x9
