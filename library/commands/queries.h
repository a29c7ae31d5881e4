// Information, statistics and status queries: one request and one answer
// each, picked from a fixed table by the caller's type. Nothing is cached.
#pragma once

#include "commands/command_state.h"
#include "protocol/protocol.h"
#include "usb/channel.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tavrin::commands {

inline constexpr int query_timeout_ms = 10000; // each query's request and answer, per transfer
using protocol::query_prefix;
inline constexpr std::uint8_t status_request_byte = protocol::status_request;
inline constexpr std::int32_t status_type = 0; // the only type for which Get_Scanner_Status asks the scanner
using protocol::counter_bytes;
inline constexpr std::size_t status_bytes = 1; // the status answer: one unframed byte
// The longest answer and the zero after it fill the caller's buffer.
static_assert(answer_buffer_size + 1 == TAVRIN_INFO_BUFFER_SIZE);

// The selector byte the scanner knows for each type; nullopt for a type the
// table does not list (such a call sends nothing).
std::optional<std::uint8_t> info_selector(std::int32_t type);
std::optional<std::uint8_t> statistics_selector(std::int32_t type);

// A counter as the scanner sends it: least significant byte first, signed.
constexpr std::int32_t counter_value(std::span<const std::uint8_t, counter_bytes> b) {
    std::uint32_t v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return static_cast<std::int32_t>(v);
}

// The status byte sign-extended: 0x80 to 0xFF become -128 to -1.
constexpr std::int32_t status_value(std::uint8_t b) { return static_cast<std::int8_t>(b); }

// On success `text` holds the whole answer with its ETX replaced by 0 and one
// more 0 after it (at most TAVRIN_INFO_BUFFER_SIZE bytes); the information
// text is at text + TAVRIN_INFO_TEXT_OFFSET.
int get_scanner_info(const usb::channel& channel, command_state& state, std::int32_t type, char* text);
int get_scanner_statistics(const usb::channel& channel, command_state& state, std::int32_t type, std::int32_t* value);
// Leaves *status untouched for a type other than 0.
int get_scanner_status(const usb::channel& channel, command_state& state, std::int32_t type, std::int32_t* status);

} // namespace tavrin::commands
