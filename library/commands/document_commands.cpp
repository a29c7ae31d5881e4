#include "commands/document_commands.h"

#include "diagnostics/diagnostics.h"
#include "usb/frame.h"
#include "usb/transport.h"

#include <array>
#include <cstring>

namespace tavrin::commands {

namespace {

using framed_request = std::array<std::uint8_t, protocol::request_size>;
// The request's last byte says which one it is.
constexpr std::size_t request_kind_at = protocol::request_size - 1;

constexpr framed_request document_request(std::uint8_t b) {
    return {usb::esc, usb::channel_command, usb::esc, document_prefix, b};
}

constexpr framed_request micr_read_request = document_request(micr_read_byte);
constexpr framed_request micr_scan_request = document_request(micr_scan_byte);
constexpr framed_request scan_after_micr_request = document_request(scan_after_micr_byte);
constexpr framed_request scan_request = document_request(scan_byte);
constexpr std::array print_prefix{usb::esc, usb::channel_command, print_prefix_byte};
constexpr std::size_t print_header_size = 2; // ESC and the channel byte

std::size_t validation_length(const command_state& state) {
    return strnlen(state.validation_text.data(), state.validation_text.size());
}

std::span<const std::uint8_t> validation_bytes(const command_state& state) {
    return {reinterpret_cast<const std::uint8_t*>(state.validation_text.data()), validation_length(state)};
}

// Sends a 5-byte request and collects its framed answer into `answer`, the
// ETX replaced by 0. `pause_ms` waits between the two.
int run_framed_request(const usb::channel& channel, const framed_request& request, answer_buffer& answer,
                       std::size_t& length, int pause_ms) {
    const char* name = request[request_kind_at] == micr_read_byte   ? "MICR read"
                       : request[request_kind_at] == micr_scan_byte ? "MICR read and scan"
                       : request[request_kind_at] == scan_byte      ? "scan"
                                                                    : "scan answer after MICR";
    if (channel.send_command(request, document_timeout_ms) != 1) {
        diagnostics::report("command", "%s request not taken%s", name, channel.is_open() ? "" : " (no scanner open)");
        return 0;
    }
    if (pause_ms > 0) channel.pause(pause_ms);
    answer.fill(0);
    length = 0;
    if (channel.read_response(answer, length, document_timeout_ms) != 1) {
        diagnostics::report("command", "%s: no complete answer (%zu bytes came)", name, length);
        return 0;
    }
    answer[length - 1] = 0;
    return 1;
}

int read_micr(const usb::channel& channel, command_state& state, const framed_request& request, Scan_Results& results,
              int& micr_result) {
    std::size_t length = 0;
    if (run_framed_request(channel, request, state.micr_answer, length, 0) != 1) return 0;
    micr_result = micr_step(state.micr_answer, results);
    return 1;
}

// One packet: ESC, channel byte and the text.
int print_one_packet(const usb::channel& channel, const command_state& state) {
    auto text = validation_bytes(state);
    if (text.empty()) {
        diagnostics::report("command", "print: no validation text stored (Set_Validation)");
        return 0;
    }
    std::array<std::uint8_t, print_header_size + max_validation_length> packet{usb::esc, usb::channel_command};
    std::memcpy(packet.data() + print_header_size, text.data(), text.size());
    return channel.send_command(std::span(packet.data(), print_header_size + text.size()), print_timeout_ms);
}

// The prefix, then the text alone; both must reach the scanner.
int print_with_prefix(const usb::channel& channel, const command_state& state) {
    auto text = validation_bytes(state);
    if (text.empty()) {
        diagnostics::report("command", "print: no validation text stored (Set_Validation)");
        return 0;
    }
    if (channel.send_command(print_prefix, print_timeout_ms) != 1) {
        diagnostics::report("command", "print prefix not taken");
        return 0;
    }
    if (channel.send_command(text, print_timeout_ms) != 1) {
        diagnostics::report("command", "print text not taken");
        return 0;
    }
    return 1;
}

// Geometry and capture after a scan answer has arrived in scan_answer.
int geometry_and_capture(const usb::channel& channel, command_state& state, Scan_Results& results) {
    auto answer = std::span<const std::uint8_t>(state.scan_answer.data(), state.scan_answer_length);
    switch (geometry_step(answer, results)) {
    case geometry_outcome::good: break;
    case geometry_outcome::malformed:
        diagnostics::report("command", "scan answer malformed (%zu bytes, count %u): draining and resetting",
                            answer.size(), static_cast<unsigned>(little_endian_at(answer, scan_answer_offsets::count)));
        // Out of step with the scanner: drop what it still sends and start it afresh.
        channel.drain_input();
        channel.reset();
        return 0;
    case geometry_outcome::wrong_code:
        diagnostics::report("command", "scan answer code 0x%02X, not 'p'", static_cast<unsigned>(results.scan_code));
        return 0;
    case geometry_outcome::no_column_bytes:
        diagnostics::report("command", "scan answer gives fewer than 8 pixels a column");
        return 0;
    }
    if (capture_images(channel, state, results) != 1) return 0;
    results.sides_scanned = both_sides;
    return 1;
}

int scan(const usb::channel& channel, command_state& state, Scan_Results& results) {
    if (run_framed_request(channel, scan_request, state.scan_answer, state.scan_answer_length, 0) != 1) return 0;
    return geometry_and_capture(channel, state, results);
}

// The MICR status is left for the caller to judge: the scan goes on.
int scan_with_micr(const usb::channel& channel, command_state& state, Scan_Results& results) {
    int micr_result = 0;
    if (read_micr(channel, state, micr_scan_request, results, micr_result) != 1) return 0;
    if (run_framed_request(channel, scan_after_micr_request, state.scan_answer, state.scan_answer_length,
                           scan_answer_pause_ms) != 1)
        return 0;
    return geometry_and_capture(channel, state, results);
}

int run_scanning_command(const usb::channel& channel, command_state& state, std::int32_t command,
                         Scan_Results& results) {
    switch (command) {
    case command_scan: return scan(channel, state, results);
    case command_scan_micr: return scan_with_micr(channel, state, results);
    case command_scan_micr_print:
        if (print_with_prefix(channel, state) != 1) return 0;
        return scan_with_micr(channel, state, results);
    default: return 0;
    }
}

} // namespace

int micr_step(std::span<const std::uint8_t> micr_answer, Scan_Results& results) {
    results.micr_text[0] = 0;
    if (micr_answer.size() <= micr_answer_offsets::line) {
        results.micr_status = 0;
        return 0;
    }
    results.micr_status = micr_answer[micr_answer_offsets::status];
    if (results.micr_status != good_micr_status) {
        diagnostics::report("command", "MICR read status 0x%02X, not '0': no line",
                            static_cast<unsigned>(results.micr_status));
        return 0;
    }
    auto line = micr_answer.subspan(micr_answer_offsets::line);
    std::size_t n = strnlen(reinterpret_cast<const char*>(line.data()), line.size());
    // A cut line would be a different cheque: refuse it whole, and say so in
    // the status, so that nobody takes the empty line for a good read.
    if (n > longest_micr_line) {
        diagnostics::report("command", "MICR line of %zu characters does not fit %zu: refused, status 'L'", n,
                            longest_micr_line);
        results.micr_status = micr_line_too_long_status;
        return 0;
    }
    std::memcpy(results.micr_text, line.data(), n);
    results.micr_text[n] = 0;
    return 1;
}

geometry_outcome geometry_step(std::span<const std::uint8_t> answer, Scan_Results& results) {
    if (answer.size() != scan_answer_size) return geometry_outcome::malformed;
    if (little_endian_at(answer, scan_answer_offsets::count) != scan_answer_count) return geometry_outcome::malformed;

    results.scan_code = answer[scan_answer_offsets::code];
    if (answer[scan_answer_offsets::code] != good_scan_code) return geometry_outcome::wrong_code;
    results.answer_byte7 = answer[scan_answer_offsets::byte7];
    results.answer_byte8 = answer[scan_answer_offsets::byte8];
    std::uint16_t a = big_endian_at(answer, scan_answer_offsets::column_pixels);
    std::uint16_t c = big_endian_at(answer, scan_answer_offsets::columns);
    results.scan_columns = c;
    std::uint32_t b = a / pixels_per_byte;
    if (b == 0) return geometry_outcome::no_column_bytes;
    results.transfer_columns = transfer_columns_for(b, c);
    results.column_pixels = static_cast<std::int32_t>(b * pixels_per_byte);
    return geometry_outcome::good;
}

int set_validation(command_state& state, const char* text) {
    if (text == nullptr) return 0;
    std::size_t n = strnlen(text, max_validation_length + 1);
    if (n > max_validation_length) return 0;
    state.validation_text.fill(0);
    std::memcpy(state.validation_text.data(), text, n);
    return 1;
}

int scanner_cmd(const usb::channel& channel, command_state& state, std::int32_t command, std::int32_t option,
                Scan_Results* results) {
    const bool scanning = command == command_scan || command == command_scan_micr || command == command_scan_micr_print;
    if (results == nullptr) {
        // Refused before it began, a scanning command still fails as one: the
        // caller must not take the document before it for this one's.
        if (scanning) state.document_held = false;
        return 0;
    }
    results->command = command;
    results->option = option;
    switch (command) {
    case command_print: return print_one_packet(channel, state);
    case command_micr: {
        int micr_result = 0;
        if (read_micr(channel, state, micr_read_request, *results, micr_result) != 1) return 0;
        return micr_result;
    }
    default:
        if (scanning) {
            state.document_held = false;
            state.document_held = run_scanning_command(channel, state, command, *results) == 1;
            return state.document_held ? 1 : 0;
        }
        diagnostics::report("command", "Scanner_Cmd %d: no such command", static_cast<int>(command));
        return 0;
    }
}

} // namespace tavrin::commands
