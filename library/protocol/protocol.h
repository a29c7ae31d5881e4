// The scanner's wire protocol: the bytes of its commands and the layout of
// its answers. The host side (usb/, commands/) builds and reads them; the
// virtual scanner's model parses and answers them with logic of its own, so
// that it still checks the host's framing and arithmetic independently:
// only these constants are shared.
#pragma once

#include "tavrin_dll.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::protocol {

// The two products and their endpoints: 0x2401 sends images on 0x86,
// 0x1201 sends them on 0x81 with the answers.
inline constexpr std::uint16_t vendor_id = 0x0D04;
inline constexpr std::uint16_t product_2401 = 0x2401;
inline constexpr std::uint16_t product_1201 = 0x1201;
inline constexpr std::uint8_t command_endpoint = 0x01;
inline constexpr std::uint8_t response_endpoint = 0x81;
inline constexpr std::uint8_t image_endpoint = 0x86;

// Framing. Commands start with ESC and a channel byte; answers are a lead
// byte, a payload count N, N payload bytes and ETX: N + 3 bytes.
inline constexpr std::uint8_t esc = 0x1B;
inline constexpr std::uint8_t channel_command = 0x03;
inline constexpr std::uint8_t channel_image = 0x02;
inline constexpr std::uint8_t answer_lead = 0x02;
inline constexpr std::uint8_t etx = 0x03;
inline constexpr std::size_t frame_overhead = 3;

// Sent as it is, without ESC and channel.
inline constexpr std::array<std::uint8_t, 3> reset_command{0x18, 0x00, 0x00};

// Command bytes after ESC and the channel byte.
inline constexpr std::uint8_t status_request = 0x05;
inline constexpr std::uint8_t print_prefix = 0x13;
inline constexpr std::uint8_t query_prefix = 0x3F;    // '?': information and statistics
inline constexpr std::uint8_t document_prefix = 0x3C; // '<': MICR and scan requests
// After ESC, channel, ESC and the document prefix.
inline constexpr std::uint8_t micr_read = 0x33;       // '3'
inline constexpr std::uint8_t micr_scan = 0x74;       // 't'
inline constexpr std::uint8_t scan_after_micr = 0x76; // 'v'
inline constexpr std::uint8_t scan = 0x73;            // 's'
inline constexpr std::size_t request_size = 5;        // ESC, channel, ESC, prefix, byte

// The image upload request: 1B 02 1B 52 30 side b(2) W(2) C(2) 00 00,
// numbers big-endian.
inline constexpr std::size_t upload_request_size = 14;
inline constexpr std::uint8_t upload_command = 0x52; // 'R'
inline constexpr std::uint8_t upload_mode = 0x30;    // '0'
inline constexpr std::uint8_t upload_front = 0x31;   // '1'
inline constexpr std::uint8_t upload_back = 0x32;    // '2'
namespace upload_offsets {
inline constexpr std::size_t side = 5;
inline constexpr std::size_t column_bytes = 6;
inline constexpr std::size_t width = 8;
inline constexpr std::size_t columns = 10;
inline constexpr std::size_t tail = 12;
} // namespace upload_offsets

// The selector byte of each information text and counter, by the type its
// caller asks for. Not arithmetic: the type numbers are sparse.
struct selector {
    std::int32_t type;
    std::uint8_t byte;
};
inline constexpr std::array<selector, 9> info_selectors{{
    {TAVRIN_INFO_MODEL, 0x30},
    {TAVRIN_INFO_MODEL_NAME, 0x31},
    {TAVRIN_INFO_FIRMWARE_VERSION, 0x32},
    {TAVRIN_INFO_FONT_VERSION, 0x33},
    {TAVRIN_INFO_7, 0x34},
    {TAVRIN_INFO_9, 0x35},
    {TAVRIN_INFO_12, 0x36},
    {TAVRIN_INFO_13, 0x37},
    {TAVRIN_INFO_14, 0x38},
}};
inline constexpr std::array<selector, 5> statistics_selectors{{
    {TAVRIN_STAT_POWER_ON_RESETS, 0x1B},
    {TAVRIN_STAT_INK_DOTS, 0x1C},
    {TAVRIN_STAT_FORMS, 0x1D},
    {TAVRIN_STAT_MICR_DOCUMENTS, 0x1E},
    {TAVRIN_STAT_SCANNED_DOCUMENTS, 0x1F},
}};
inline constexpr std::size_t counter_bytes = 4; // a counter's answer, least significant byte first

// The MICR answer: status at 3, the line from 4 to the ETX.
inline constexpr std::uint8_t good_micr_status = 0x30; // '0'
namespace micr_answer_offsets {
inline constexpr std::size_t status = 3;
inline constexpr std::size_t line = 4;
} // namespace micr_answer_offsets

// The scan answer: 32 bytes, count 29 (16-bit little-endian at 1), code at
// 3, then C, W and A big-endian.
inline constexpr std::size_t scan_answer_size = 32;
inline constexpr std::uint16_t scan_answer_count = 29;
inline constexpr std::uint8_t good_scan_code = 0x70; // 'p'
namespace scan_answer_offsets {
inline constexpr std::size_t count = 1;
inline constexpr std::size_t code = 3;
inline constexpr std::size_t byte7 = 7;
inline constexpr std::size_t byte8 = 8;
inline constexpr std::size_t columns = 11;       // C
inline constexpr std::size_t width = 13;         // W
inline constexpr std::size_t column_pixels = 17; // A
} // namespace scan_answer_offsets

// Sizes the host's reads build on, which the virtual scanner may hold its
// answers to as well.
// Answers come in transfers of up to one 64-byte packet each.
inline constexpr std::size_t answer_packet_size = 64;
// The host reads each framed answer into a buffer of 256 bytes: an answer
// that does not end within them is never taken.
inline constexpr std::size_t answer_room = 256;

} // namespace tavrin::protocol
