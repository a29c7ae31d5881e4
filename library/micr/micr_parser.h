// MICR line parser: splits a cheque's MICR line into its fields.
//
// The scanner reports the E-13B line as text in which the four special
// symbols are the capital letters A (dash), B (amount), C (transit) and
// D (on-us). The parser works on that text alone and talks to no device.
#pragma once

#include "protocol/protocol.h"
#include "tavrin_dll.h"

#include <cstddef>
#include <cstdint>

namespace tavrin::micr {

// Only a line read without error is split: the scanner's status of a good
// read.
inline constexpr std::int32_t good_read_status = protocol::good_micr_status;

inline constexpr char dash_symbol = 'A';
inline constexpr char amount_symbol = 'B';
inline constexpr char transit_symbol = 'C';
inline constexpr char on_us_symbol = 'D';
// How the symbols left in the account are written there.
inline constexpr char dash_in_account = '-';
inline constexpr char amount_in_account = 'a';
inline constexpr char transit_in_account = 't';
inline constexpr char on_us_in_account = 'o';

// Slot sizes of the record, terminating zero included.
inline constexpr std::size_t line_slot = sizeof(MICR_Parsed::micr_text);
inline constexpr std::size_t field_slot = sizeof(MICR_Parsed::routing);
inline constexpr std::size_t longest_line = line_slot - 1;
inline constexpr std::size_t longest_field = field_slot - 1;

// Room for any accepted line, the symbol the repair may put in front of it,
// and the terminating zero. Longer lines are refused before they are copied.
inline constexpr std::size_t working_line_slot = longest_line + 1 + 1;

// Length of the routing field that carries a bank number, and where the bank
// number stands in it.
inline constexpr std::size_t full_routing_length = 9;
inline constexpr std::size_t bank_offset = 4;
inline constexpr std::size_t bank_length = 4;

// Digit counts that make a check number next to the account (3 or 4), and
// the least a run after the on-us symbol must have.
inline constexpr std::int32_t shortest_serial = 3;
inline constexpr std::int32_t longest_side_serial = 4;

inline constexpr std::int32_t check_type_plain = 1;
inline constexpr std::int32_t check_type_with_aux_onus = 2;

// Position of a symbol that is not in the line.
inline constexpr std::int32_t absent = -1;

// Where the special symbols stand in the working line.
struct symbol_positions {
    std::int32_t t1 = absent; // first transit symbol
    std::int32_t t2 = absent; // next transit symbol after t1
    std::int32_t a1 = absent; // first amount symbol
    std::int32_t a2 = absent; // next amount symbol after a1
    std::int32_t o1 = absent; // first on-us symbol
    std::int32_t o2 = absent; // next on-us symbol after o1
    std::int32_t o3 = absent; // last on-us symbol, when one follows o2
};

// Characters [begin, end) of the working line; empty when end <= begin.
struct text_range {
    std::int32_t begin = 0;
    std::int32_t end = 0;
};

// Working state of one parse; cleared at every call. Each parse has its own
// (Parse_MICR's on its stack), so parses on several threads never meet, and
// nothing is allocated per line.
struct parser_state {
    char line[line_slot] = {};            // the line as passed
    char working[working_line_slot] = {}; // padding dropped, symbol repaired
    std::int32_t working_length = 0;
    symbol_positions symbols;
    char routing[field_slot] = {};
    char account[field_slot] = {};
    char check_number[field_slot] = {};
    char bank[field_slot] = {};
    char aux_onus[field_slot] = {};
    char amount[field_slot] = {};
    char epc = 0;
    std::int32_t check_type = check_type_plain;
};

// Parse_MICR's behaviour over a working state the caller provides.
// Returns 1 with every output field of `parsed` written, or 0 with `parsed`
// untouched: when either pointer is null, when micr_status is not
// good_read_status, when the line is longer than longest_line, or when a
// field would exceed longest_field. `micr_line` may point at
// parsed->micr_text.
std::int32_t parse_micr(parser_state& state, const char* micr_line, MICR_Parsed* parsed);
// The same with a working state of its own on the stack: what Parse_MICR runs.
std::int32_t parse_micr(const char* micr_line, MICR_Parsed* parsed);

} // namespace tavrin::micr
