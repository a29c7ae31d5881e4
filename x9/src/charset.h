// Character fields of X9 files: ASCII inside the library, EBCDIC (code page
// 037) or ASCII in the file. Only the printable ASCII range is ever written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavrin::x9 {

enum class encoding { ebcdic, ascii };

// The EBCDIC 037 byte of a printable ASCII character (0x20-0x7E); any other
// character maps to the EBCDIC substitute 0x3F, which no field accepts.
std::uint8_t to_ebcdic(char c);

// The ASCII character of an EBCDIC byte: code page 037, and also IBM-1047's
// '[', ']' and '^' (AD, BD, 5F), which some senders use. A byte that is no
// printable character gives 0x1A (ASCII SUB), which no field accepts.
char from_ebcdic(std::uint8_t b);

// A printable ASCII byte stays as it is; anything else becomes SUB (0x1A).
char from_ascii(std::uint8_t b);

// The bytes `text` takes in the file.
void encode_into(std::string_view text, encoding enc, std::uint8_t* out);

// The text of `bytes` read in `enc`.
std::string decode(std::span<const std::uint8_t> bytes, encoding enc);

} // namespace tavrin::x9
