#include "commands/queries.h"

#include "diagnostics/diagnostics.h"
#include "usb/frame.h"

#include <array>
#include <cstring>
#include <utility>

namespace tavrin::commands {

namespace {

std::optional<std::uint8_t> look_up(std::span<const protocol::selector> table, std::int32_t type) {
    for (const auto& entry : table)
        if (entry.type == type) return entry.byte;
    return std::nullopt;
}

using query_request = std::array<std::uint8_t, protocol::request_size>;

constexpr query_request make_query(std::uint8_t selector) {
    return {usb::esc, usb::channel_command, usb::esc, query_prefix, selector};
}

constexpr std::array status_request{usb::esc, usb::channel_command, status_request_byte};

// A failed query, reported; its result 0.
int refuse(const char* query, std::int32_t type, const char* why) {
    diagnostics::report("query", "%s type %d: %s", query, static_cast<int>(type), why);
    return 0;
}

// Sends `request` and reads exactly `count` unframed answer bytes into
// `answer`; `missing` says what did not arrive.
int ask_for_bytes(const usb::channel& channel, std::span<const std::uint8_t> request, answer_buffer& answer,
                  std::size_t count, const char* query, std::int32_t type, const char* missing) {
    if (channel.send_command(request, query_timeout_ms) != 1) return refuse(query, type, "the request was not taken");
    answer.fill(0);
    std::size_t received = 0;
    if (channel.read_response_bytes(answer, count, received, query_timeout_ms) != 1)
        return refuse(query, type, missing);
    return 1;
}

} // namespace

std::optional<std::uint8_t> info_selector(std::int32_t type) { return look_up(protocol::info_selectors, type); }
std::optional<std::uint8_t> statistics_selector(std::int32_t type) {
    return look_up(protocol::statistics_selectors, type);
}

int get_scanner_info(const usb::channel& channel, command_state& state, std::int32_t type, char* text) {
    constexpr const char* query = "Get_Scanner_Info";
    if (text == nullptr) return refuse(query, type, "null text buffer");
    text[0] = 0;
    auto selector = info_selector(type);
    if (!selector) return refuse(query, type, "no such type");
    if (channel.send_command(make_query(*selector), query_timeout_ms) != 1)
        return refuse(query, type, "the request was not taken");

    state.info_answer.fill(0);
    std::size_t length = 0;
    if (channel.read_response(state.info_answer, length, query_timeout_ms) != 1)
        return refuse(query, type, "no complete answer");
    // A complete answer is never shorter than 4 bytes, never longer than the buffer.
    state.info_answer[length - 1] = 0;
    std::memcpy(text, state.info_answer.data(), length);
    text[length] = 0;
    return 1;
}

int get_scanner_statistics(const usb::channel& channel, command_state& state, std::int32_t type, std::int32_t* value) {
    constexpr const char* query = "Get_Scanner_Statistics";
    if (value == nullptr) return refuse(query, type, "null value");
    *value = 0;
    auto selector = statistics_selector(type);
    if (!selector) return refuse(query, type, "no such type");
    if (ask_for_bytes(channel, make_query(*selector), state.statistics_answer, counter_bytes, query, type,
                      "the 4 counter bytes did not arrive") != 1)
        return 0;
    *value = counter_value(std::span<const std::uint8_t, counter_bytes>(state.statistics_answer.data(), counter_bytes));
    return 1;
}

int get_scanner_status(const usb::channel& channel, command_state& state, std::int32_t type, std::int32_t* status) {
    constexpr const char* query = "Get_Scanner_Status";
    if (status == nullptr) return refuse(query, type, "null status");
    if (type != status_type) return refuse(query, type, "no such type (only 0 asks the scanner)");
    *status = 0;
    if (ask_for_bytes(channel, status_request, state.status_answer, status_bytes, query, type,
                      "the status byte did not arrive") != 1)
        return 0;
    *status = status_value(state.status_answer[0]);
    return 1;
}

} // namespace tavrin::commands
