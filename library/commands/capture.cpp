#include "commands/capture.h"

#include "commands/document_commands.h"
#include "diagnostics/diagnostics.h"
#include "usb/frame.h"

#include <algorithm>

namespace tavrin::commands {

namespace {

constexpr std::uint16_t width_mask = 0xFFF8; // W is handed back in whole bytes of pixels
constexpr std::size_t request_side = protocol::upload_offsets::side;
constexpr std::size_t request_column_bytes = protocol::upload_offsets::column_bytes;
constexpr std::size_t request_width = protocol::upload_offsets::width;
constexpr std::size_t request_columns = protocol::upload_offsets::columns;
constexpr std::size_t number_size = 2; // 16-bit big-endian numbers

void put_big_endian(std::span<std::uint8_t> request, std::size_t at, std::uint16_t v) {
    auto field = request.subspan(at, number_size);
    field[0] = static_cast<std::uint8_t>(v >> 8);
    field[1] = static_cast<std::uint8_t>(v & 0xFF);
}

int columns_in(std::size_t bytes) { return static_cast<int>(bytes / column_bytes); }

// Reads one side into `into` and returns the bytes stored; the rest of the
// buffer is cleared, also when a piece does not arrive (that piece's partial
// bytes with it).
bool read_side(const usb::channel& channel, const piece_schedule& schedule, capture_buffer& into, std::size_t& stored,
               const char* side) {
    stored = 0;
    bool complete = true;
    for (std::size_t i = 0; i < piece_sizes.size() && complete; ++i) {
        for (std::size_t n = 0; n < schedule.counts[i]; ++n) {
            std::size_t size = piece_sizes[i];
            std::size_t received = 0;
            std::span<std::uint8_t> piece(into.data() + stored, size);
            if (channel.read_image_bytes(piece, size, received, piece_timeout_ms) != 1) {
                diagnostics::report("capture", "%s: a %zu-byte piece did not arrive after %zu of %zu bytes", side, size,
                                    stored + received, schedule.fetched_bytes());
                complete = false;
                break;
            }
            stored += size;
        }
    }
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(stored), into.end(), 0);
    return complete;
}

} // namespace

upload_geometry upload_geometry_from(std::span<const std::uint8_t> scan_answer) {
    upload_geometry g;
    g.bytes_per_column =
        static_cast<std::uint16_t>(big_endian_at(scan_answer, scan_answer_offsets::column_pixels) / pixels_per_byte);
    g.width = static_cast<std::uint16_t>(big_endian_at(scan_answer, scan_answer_offsets::width) & width_mask);
    g.columns = big_endian_at(scan_answer, scan_answer_offsets::columns);
    return g;
}

std::array<std::uint8_t, upload_request_size> upload_request(const upload_geometry& g, std::uint8_t side) {
    std::array<std::uint8_t, upload_request_size> r{usb::esc, usb::channel_image, usb::esc, upload_command,
                                                    upload_mode};
    r[request_side] = side;
    put_big_endian(r, request_column_bytes, g.bytes_per_column);
    put_big_endian(r, request_width, g.width);
    put_big_endian(r, request_columns, g.columns);
    return r;
}

int capture_images(const usb::channel& channel, command_state& state, Scan_Results& results) {
    const upload_geometry g =
        upload_geometry_from(std::span<const std::uint8_t>(state.scan_answer.data(), state.scan_answer_length));
    const piece_schedule schedule = schedule_for(g.total());
    // Larger than a buffer: refuse rather than fetch a side in part.
    if (schedule.fetched_bytes() > capture_buffer_size) {
        diagnostics::report("capture", "an image of %zu bytes a side does not fit the %zu-byte buffer",
                            schedule.fetched_bytes(), capture_buffer_size);
        return 0;
    }

    // The buffers change from here on, whatever step fails.
    ++state.capture_generation;
    channel.pause(capture_pause_ms);
    std::size_t stored = 0;

    // From the first request on, each buffer ends up holding this
    // document's bytes and zeros, whatever step fails.
    if (channel.send_command(upload_request(g, front_side), upload_request_timeout_ms) != 1) {
        diagnostics::report("capture", "front: upload request not taken");
        state.front_capture.fill(0);
        state.back_capture.fill(0);
        return 0;
    }
    if (!read_side(channel, schedule, state.front_capture, stored, "front")) {
        state.back_capture.fill(0);
        return 0;
    }
    state.captured_columns = columns_in(stored);

    if (channel.send_command(upload_request(g, back_side), upload_request_timeout_ms) != 1) {
        diagnostics::report("capture", "back: upload request not taken");
        state.back_capture.fill(0);
        return 0;
    }
    if (!read_side(channel, schedule, state.back_capture, stored, "back")) return 0;
    state.captured_columns = columns_in(stored);

    results.image_columns = g.columns;
    return 1;
}

} // namespace tavrin::commands
