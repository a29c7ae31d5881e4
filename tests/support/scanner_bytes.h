// Bytes of the scanner's wire exchange written out by hand, for tests that
// check what the host sends or feed it an answer: literal values, not the
// library's constants, so that a wrong constant shows.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrin::testing {

// A document command: 1B 03 1B 3C and its code.
inline std::vector<std::uint8_t> document_request(std::uint8_t code) { return {0x1B, 0x03, 0x1B, 0x3C, code}; }
inline constexpr std::uint8_t micr_code = 0x33;            // read the MICR line
inline constexpr std::uint8_t micr_scan_code = 0x74;       // MICR line, then a scan follows
inline constexpr std::uint8_t scan_after_micr_code = 0x76; // the scan after a MICR read
inline constexpr std::uint8_t scan_code = 0x73;            // a scan alone

// The reset request.
inline const std::vector<std::uint8_t> reset_request{0x18, 0x00, 0x00};

// The image upload request for `side` (0x31 front, 0x32 back): b bytes a
// column, W and C columns, each high byte first.
inline std::vector<std::uint8_t> upload_request(std::uint8_t side, int b, int w, int c) {
    return {0x1B,
            0x02,
            0x1B,
            0x52,
            0x30,
            side,
            static_cast<std::uint8_t>(b >> 8),
            static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(w),
            static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c),
            0x00,
            0x00};
}

// A whole scan answer, lead byte to ETX: scan code `code`, C = `columns`,
// W = 2527, A = `pixels` a column, and answer bytes 7 and 8.
inline std::vector<std::uint8_t> scan_answer(int columns, int pixels, std::uint8_t byte7 = 0, std::uint8_t byte8 = 0,
                                             std::uint8_t code = 'p') {
    std::vector<std::uint8_t> a(32, 0);
    a[0] = 0x02;
    a[1] = 29;
    a[3] = code;
    a[7] = byte7;
    a[8] = byte8;
    a[11] = static_cast<std::uint8_t>(columns >> 8);
    a[12] = static_cast<std::uint8_t>(columns);
    a[13] = 0x09;
    a[14] = 0xDF;
    a[17] = static_cast<std::uint8_t>(pixels >> 8);
    a[18] = static_cast<std::uint8_t>(pixels);
    a[31] = 0x03;
    return a;
}

} // namespace tavrin::testing
