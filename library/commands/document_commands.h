// Document commands: printing the validation text, reading the MICR line,
// scanning, and their combinations, as Scanner_Cmd runs them.
#pragma once

#include "commands/capture.h"
#include "commands/command_state.h"
#include "protocol/geometry.h"
#include "protocol/protocol.h"
#include "tavrin_dll.h"
#include "usb/channel.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::commands {

enum document_command : std::int32_t {
    command_print = TAVRIN_CMD_PRINT,
    command_micr = TAVRIN_CMD_MICR,
    command_scan = TAVRIN_CMD_SCAN,
    command_scan_micr = TAVRIN_CMD_SCAN_MICR,
    command_scan_micr_print = TAVRIN_CMD_SCAN_MICR_PRINT,
};

// Per-transfer timeouts: 1 s where the scanner only takes bytes (printing),
// 10 s for the MICR and scan requests and answers.
inline constexpr int print_timeout_ms = 1000;
inline constexpr int document_timeout_ms = 10000;
inline constexpr int scan_answer_pause_ms = 200; // after asking for the scan answer that follows a MICR read

using protocol::document_prefix;
inline constexpr std::uint8_t micr_read_byte = protocol::micr_read;
inline constexpr std::uint8_t micr_scan_byte = protocol::micr_scan;
inline constexpr std::uint8_t scan_after_micr_byte = protocol::scan_after_micr;
inline constexpr std::uint8_t scan_byte = protocol::scan;
inline constexpr std::uint8_t print_prefix_byte = protocol::print_prefix;

using protocol::good_micr_status;
// The scanner's status byte is what the caller finds in micr_status.
static_assert(good_micr_status == TAVRIN_MICR_GOOD);
// Put in micr_status in place of a good read's "0" when the scanner's line
// is longer than micr_text holds: the line is refused whole (a cut line
// would be another cheque's), and Parse_MICR refuses that status.
inline constexpr std::uint8_t micr_line_too_long_status = TAVRIN_MICR_TOO_LONG;
using protocol::good_scan_code;
using protocol::scan_answer_count;
using protocol::scan_answer_size;
inline constexpr std::uint16_t pixels_per_byte = geometry::pixels_per_byte;
inline constexpr std::int32_t both_sides = TAVRIN_SIDES_BOTH; // sides_scanned after a capture

// Where things stand in the answers (byte offsets).
namespace micr_answer_offsets = protocol::micr_answer_offsets;
namespace scan_answer_offsets = protocol::scan_answer_offsets;

// The longest MICR line micr_text holds with its terminating zero.
inline constexpr std::size_t longest_micr_line = sizeof(Scan_Results::micr_text) - 1;

// 16-bit big-endian number at `offset`; 0 when the bytes are not there.
constexpr std::uint16_t big_endian_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 1 >= bytes.size()) return 0;
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// 16-bit little-endian number at `offset` (the scan answer's count); 0 when
// the bytes are not there.
constexpr std::uint16_t little_endian_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset + 1 >= bytes.size()) return 0;
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Whole columns in C columns of b bytes once the transfer is rounded down to
// the smallest piece. b must not be 0.
constexpr std::int32_t transfer_columns_for(std::uint32_t bytes_per_column, std::uint32_t columns) {
    std::uint64_t total = std::uint64_t{bytes_per_column} * columns;
    return static_cast<std::int32_t>(total / smallest_piece * smallest_piece / bytes_per_column);
}

// The MICR step over a received answer (ETX already replaced by 0): sets
// micr_status and micr_text. 1 for a good read whose line fits micr_text;
// 0 otherwise, micr_text then empty (and micr_status
// micr_line_too_long_status for a good read whose line does not fit).
int micr_step(std::span<const std::uint8_t> micr_answer, Scan_Results& results);

enum class geometry_outcome {
    good,
    malformed,       // wrong length or count: the caller drains and resets
    wrong_code,      // scan_code shows what came
    no_column_bytes, // A below 8: no whole byte in a column
};

// The geometry step over the received scan answer (`answer` is exactly the
// bytes received): writes scan_code and, when the code is good, the geometry
// fields of `results`.
geometry_outcome geometry_step(std::span<const std::uint8_t> answer, Scan_Results& results);

// 1 stored; 0 for a null text or one over 80 characters (the old text stays).
int set_validation(command_state& state, const char* text);

// Runs one document command on the open scanner. Fields a command does not
// write keep the caller's values.
int scanner_cmd(const usb::channel& channel, command_state& state, std::int32_t command, std::int32_t option,
                Scan_Results* results);

} // namespace tavrin::commands
