// Image capture: after a good scan answer, asks the scanner for the front
// and then the back and reads each side in pieces into its capture buffer.
#pragma once

#include "commands/command_state.h"
#include "protocol/protocol.h"
#include "tavrin_dll.h"
#include "usb/channel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::commands {

// Per-transfer timeouts: 1 s where the scanner only takes bytes, 10 s where
// it sends image data.
inline constexpr int capture_pause_ms = 100; // the pause before the first upload request
inline constexpr int upload_request_timeout_ms = 1000;
inline constexpr int piece_timeout_ms = 10000;
using protocol::upload_command;
using protocol::upload_mode;
using protocol::upload_request_size;
inline constexpr std::uint8_t front_side = protocol::upload_front;
inline constexpr std::uint8_t back_side = protocol::upload_back;

// Piece sizes, largest first. Each side is read in pieces of these sizes
// only; what is left below the smallest is never asked for.
inline constexpr std::array<std::size_t, 6> piece_sizes{4096, 2048, 1024, 512, 256, 64};
inline constexpr std::size_t smallest_piece = piece_sizes.back();

struct piece_schedule {
    std::array<std::size_t, piece_sizes.size()> counts{}; // pieces of piece_sizes[i]

    constexpr std::size_t fetched_bytes() const {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) sum += counts[i] * piece_sizes[i];
        return sum;
    }
    constexpr std::size_t piece_count() const {
        std::size_t sum = 0;
        for (std::size_t c : counts) sum += c;
        return sum;
    }
};

// The pieces that read one side of `total` bytes: as many of each size as fit
// in what the larger sizes left, so they add up to total rounded down to a
// multiple of the smallest piece.
constexpr piece_schedule schedule_for(std::size_t total) {
    piece_schedule s;
    std::size_t rest = total;
    for (std::size_t i = 0; i < piece_sizes.size(); ++i) {
        s.counts[i] = rest / piece_sizes[i];
        rest %= piece_sizes[i];
    }
    return s;
}

// What a capture asks for, taken from a good scan answer.
struct upload_geometry {
    std::uint16_t bytes_per_column = 0; // b = A / 8
    std::uint16_t width = 0;            // W with its three lowest bits cleared
    std::uint16_t columns = 0;          // C
    std::size_t total() const { return std::size_t{bytes_per_column} * columns; }
};

upload_geometry upload_geometry_from(std::span<const std::uint8_t> scan_answer);

// The 14-byte upload request for one side.
std::array<std::uint8_t, upload_request_size> upload_request(const upload_geometry& g, std::uint8_t side);

// Reads both sides into front_capture and back_capture and sets
// captured_columns after each; on success writes results.image_columns. Each
// buffer is cleared after the bytes this capture put in it, so no earlier
// document's bytes remain. An image one side of which would not fit a buffer
// is refused before anything is sent. Counts capture_generation up once
// the buffers may change. 1 or 0.
int capture_images(const usb::channel& channel, command_state& state, Scan_Results& results);

} // namespace tavrin::commands
