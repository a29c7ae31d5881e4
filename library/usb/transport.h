// Command transport: every exchange with the scanner goes through these five
// operations. They only move bytes and apply timeouts; framing rules are pure
// functions (usb/frame.h).
#pragma once

#include "protocol/protocol.h"
#include "usb/device_access.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::usb {

// The three endpoints Init_Scanner picked, or null when no scanner is open.
// On product 0x1201 image and response are the same endpoint. `clock` is the
// backend that gave them: the reads' deadlines run on its clock (the steady
// clock when null).
struct endpoints {
    endpoint* command = nullptr;
    endpoint* response = nullptr;
    endpoint* image = nullptr;
    const usb_backend* clock = nullptr;
};

using protocol::answer_packet_size;
// Unframed data comes in transfers of at most 4096 bytes: the largest piece
// the capture asks for, and the drain's scratch buffer.
inline constexpr std::size_t max_piece_size = 4096;
inline constexpr std::size_t response_buffer_size = protocol::answer_room;
// Each drain read waits this long for stale input before it counts the
// endpoint as empty.
inline constexpr int drain_timeout_ms = 1000;

// 1 when the bytes were taken within the timeout; 0 on timeout, USB error or
// no command endpoint.
int send_command(const endpoints& ep, std::span<const std::uint8_t> bytes, int timeout_ms);

// Every read has an overall deadline of its own timeout: each transfer gets
// what is left of it, and once it has passed the read fails as a timed-out
// transfer does, also while transfers keep completing (with zero-length
// packets, or bytes that never finish the answer). A timeout below 0 waits
// without limit.

// Collects one framed answer into `buffer` (256 bytes), appending from
// `received`. 1 when complete; 0 on timeout, USB error, no endpoint, or an
// answer the framing finds invalid (one that would not fit the buffer: that
// packet is not stored). `received` counts what was stored.
int read_response(const endpoints& ep, std::span<std::uint8_t, response_buffer_size> buffer, std::size_t& received,
                  int timeout_ms);

// Collects exactly `wanted` (1 to 4096) unframed bytes into `buffer` from the
// response (or image) endpoint. 1 when all arrived; 0 otherwise, `received`
// counting what did.
int read_response_bytes(const endpoints& ep, std::span<std::uint8_t> buffer, std::size_t wanted, std::size_t& received,
                        int timeout_ms);
int read_image_bytes(const endpoints& ep, std::span<std::uint8_t> buffer, std::size_t wanted, std::size_t& received,
                     int timeout_ms);

// Reads and discards whatever is pending on both IN endpoints, until one
// 1000 ms read on each comes back with nothing.
void drain_input(const endpoints& ep);

} // namespace tavrin::usb
