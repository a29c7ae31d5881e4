#include "virtual/scanner_command.h"

#include "protocol/protocol.h"

#include <algorithm>
#include <optional>

namespace tavrin::virt {

namespace {

using protocol::esc;

// The upload request's fixed bytes, after ESC and the channel byte.
constexpr std::size_t upload_esc_at = 2;
constexpr std::size_t upload_command_at = 3;
constexpr std::size_t upload_mode_at = 4;
// Every framed command begins with ESC and the channel byte: its head.
constexpr std::size_t esc_at = 0;
constexpr std::size_t channel_at = 1;
constexpr std::size_t command_head = 2;
constexpr int bits_per_byte = 8;
// In a request's body (after the head): ESC, the prefix, the selector.
constexpr std::size_t prefix_in_body = 1;
constexpr std::size_t selector_in_body = 2;

scanner_command of(command_kind kind) {
    scanner_command c;
    c.kind = kind;
    return c;
}

std::optional<int> type_for(std::span<const protocol::selector> table, std::uint8_t selector) {
    for (const auto& entry : table)
        if (entry.byte == selector) return entry.type;
    return std::nullopt;
}

std::uint16_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << bits_per_byte | bytes[at + 1]);
}

scanner_command parse_upload(std::span<const std::uint8_t> bytes) {
    namespace at = protocol::upload_offsets;
    if (bytes.size() != protocol::upload_request_size || bytes[upload_esc_at] != esc ||
        bytes[upload_command_at] != protocol::upload_command || bytes[upload_mode_at] != protocol::upload_mode ||
        bytes[at::tail] != 0 || bytes[at::tail + 1] != 0)
        return of(command_kind::unknown);
    const std::uint8_t side = bytes[at::side];
    if (side != protocol::upload_front && side != protocol::upload_back) return of(command_kind::unknown);
    scanner_command c = of(command_kind::upload);
    c.side = side == protocol::upload_front ? upload_side::front : upload_side::back;
    c.column_bytes = big_endian(bytes, at::column_bytes);
    c.columns = big_endian(bytes, at::columns);
    return c;
}

scanner_command parse_query(std::uint8_t selector) {
    scanner_command c;
    if (auto type = type_for(protocol::info_selectors, selector)) {
        c.kind = command_kind::info_query;
        c.type = *type;
    } else if (auto counter = type_for(protocol::statistics_selectors, selector)) {
        c.kind = command_kind::counter_query;
        c.type = *counter;
    } else {
        return of(command_kind::unknown);
    }
    c.selector = selector;
    return c;
}

command_kind document_request(std::uint8_t selector) {
    switch (selector) {
    case protocol::micr_read: return command_kind::micr_read;
    case protocol::micr_scan: return command_kind::micr_and_scan;
    case protocol::scan_after_micr: return command_kind::scan_after_micr;
    case protocol::scan: return command_kind::scan;
    default: return command_kind::unknown;
    }
}

} // namespace

scanner_command parse_command(std::span<const std::uint8_t> bytes) {
    if (std::ranges::equal(bytes, protocol::reset_command)) return of(command_kind::reset);
    if (bytes.size() < command_head || bytes[esc_at] != esc ||
        (bytes[channel_at] != protocol::channel_command && bytes[channel_at] != protocol::channel_image))
        return of(command_kind::not_a_command);
    if (bytes[channel_at] == protocol::channel_image) return parse_upload(bytes);

    const auto body = bytes.subspan(command_head);
    if (body.empty()) return of(command_kind::unknown);
    // A body of one byte is a bare command; one that does not begin with ESC
    // is a text to print.
    const bool bare = body.size() == 1;
    if (bare && body.front() == protocol::status_request) return of(command_kind::status_request);
    if (bare && body.front() == protocol::print_prefix) return of(command_kind::print_prefix);
    if (body.front() != esc) {
        scanner_command c = of(command_kind::print_text);
        c.text.assign(body.begin(), body.end());
        return c;
    }
    if (bytes.size() != protocol::request_size) return of(command_kind::unknown);
    const std::uint8_t selector = body[selector_in_body];
    switch (body[prefix_in_body]) {
    case protocol::query_prefix: return parse_query(selector);
    case protocol::document_prefix: return of(document_request(selector));
    default: return of(command_kind::unknown);
    }
}

} // namespace tavrin::virt
