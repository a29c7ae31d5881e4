// How the virtual scanner reads one OUT transfer on its command endpoint:
// a pure function of the bytes into a value, which the model then acts on.
// The reading is the model's own (only the protocol's constants are shared
// with the host), so it checks the host's framing independently.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrin::virt {

enum class command_kind {
    not_a_command,   // neither framed (ESC and a channel byte) nor the reset
    unknown,         // framed, but unknown or of the wrong length
    reset,           // sent bare: 18 00 00
    status_request,  // 1B 03 05
    print_prefix,    // 1B 03 13: the next OUT transfer is the text
    print_text,      // 1B 03 and a text that does not begin with ESC
    info_query,      // 1B 03 1B 3F and an information selector
    counter_query,   // 1B 03 1B 3F and a counter selector
    micr_read,       // 1B 03 1B 3C '3'
    micr_and_scan,   // 1B 03 1B 3C 't'
    scan_after_micr, // 1B 03 1B 3C 'v'
    scan,            // 1B 03 1B 3C 's'
    upload,          // 1B 02 1B 52 30 side b(2) w(2) C(2) 00 00
};

enum class upload_side { front, back };

struct scanner_command {
    command_kind kind = command_kind::not_a_command;
    std::uint8_t selector = 0;             // the queries: the selector byte
    int type = 0;                          // the queries: the type the selector answers
    std::vector<std::uint8_t> text;        // print_text
    upload_side side = upload_side::front; // upload
    std::uint16_t column_bytes = 0;        // upload: b
    std::uint16_t columns = 0;             // upload: C
    friend bool operator==(const scanner_command&, const scanner_command&) = default;
};

scanner_command parse_command(std::span<const std::uint8_t> bytes);

} // namespace tavrin::virt
