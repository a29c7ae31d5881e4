// The scanner's answer frame: lead byte, payload count N, N payload bytes,
// ETX (0x03); N + 3 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::usb {

inline constexpr std::uint8_t esc = 0x1B;
inline constexpr std::uint8_t etx = 0x03;
inline constexpr std::uint8_t channel_command = 0x03;
inline constexpr std::uint8_t channel_image = 0x02;
inline constexpr std::size_t frame_overhead = 3;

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
