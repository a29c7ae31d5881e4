// The scanner's answer frame: lead byte, payload count N, N payload bytes,
// ETX (0x03); N + 3 bytes in all.
#pragma once

#include "protocol/protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::usb {

using protocol::channel_command;
using protocol::channel_image;
using protocol::esc;
using protocol::etx;
using protocol::frame_overhead;

enum class frame_state { need_more, complete };

// Applied after every transfer to everything received so far. An answer
// with N = 0 is never complete, nor one with bytes after its ETX.
constexpr frame_state check_answer(std::span<const std::uint8_t> received) {
    if (received.size() <= frame_overhead) return frame_state::need_more;
    if (received.back() != etx) return frame_state::need_more;
    if (received.size() != static_cast<std::size_t>(received[1]) + frame_overhead) return frame_state::need_more;
    return frame_state::complete;
}

} // namespace tavrin::usb
