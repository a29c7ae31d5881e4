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

// need_more: keep reading; complete: the answer is whole; invalid: it can
// never complete, so reading stops.
enum class frame_state { need_more, complete, invalid };

// Applied after every transfer. `held` is the start of the answer that is
// stored; `arrived` counts every byte that has come, also any not stored yet
// (it may exceed `room`, the most the answer may take). An answer of more
// bytes than its room is invalid, whatever they are. Otherwise it is
// complete once every byte is held, ends in ETX and is N + 3 bytes long. An
// answer with N = 0 never is, nor one with bytes after its ETX; both only
// need more, so the read goes on until its deadline or its room runs out.
constexpr frame_state check_answer(std::span<const std::uint8_t> held, std::size_t arrived, std::size_t room) {
    if (arrived > room) return frame_state::invalid;
    if (held.size() != arrived) return frame_state::need_more;
    if (held.size() <= frame_overhead) return frame_state::need_more;
    if (held.back() != etx) return frame_state::need_more;
    if (held.size() != static_cast<std::size_t>(held[1]) + frame_overhead) return frame_state::need_more;
    return frame_state::complete;
}

// An answer held whole, with no room to outgrow: complete or need_more.
constexpr frame_state check_answer(std::span<const std::uint8_t> answer) {
    return check_answer(answer, answer.size(), answer.size());
}

} // namespace tavrin::usb
