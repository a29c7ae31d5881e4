// The model's reading of a command's bytes, alone: each recognised command
// with its fields, and the framed commands it must not take for another.
#include "virtual/scanner_command.h"

#include <gtest/gtest.h>

namespace tavrin::virt {
namespace {

using bytes = std::vector<std::uint8_t>;

scanner_command kind(command_kind k) {
    scanner_command c;
    c.kind = k;
    return c;
}

scanner_command query(command_kind k, std::uint8_t selector, int type) {
    scanner_command c = kind(k);
    c.selector = selector;
    c.type = type;
    return c;
}

scanner_command text(bytes t) {
    scanner_command c = kind(command_kind::print_text);
    c.text = std::move(t);
    return c;
}

scanner_command upload(upload_side side, std::uint16_t b, std::uint16_t columns) {
    scanner_command c = kind(command_kind::upload);
    c.side = side;
    c.column_bytes = b;
    c.columns = columns;
    return c;
}

// b = 104, w = 2520, C = 1235 (0x04D3): the high bytes tell b and C from w.
bytes upload_request(std::uint8_t side) {
    return {0x1B, 0x02, 0x1B, 0x52, 0x30, side, 0x00, 0x68, 0x09, 0xD8, 0x04, 0xD3, 0x00, 0x00};
}

bytes with(bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

struct parse_case {
    const char* what;
    bytes in;
    scanner_command out;
};

TEST(ScannerCommandParse, ReadsEachCommandAndRefusesTheMalformed) {
    const bytes upload_front = upload_request(0x31);
    bytes upload_long = upload_front;
    upload_long.push_back(0x00);
    const parse_case cases[] = {
        {"reset", {0x18, 0x00, 0x00}, kind(command_kind::reset)},
        {"status", {0x1B, 0x03, 0x05}, kind(command_kind::status_request)},
        {"print prefix", {0x1B, 0x03, 0x13}, kind(command_kind::print_prefix)},
        {"inline text", {0x1B, 0x03, 'A', ' ', 'B'}, text({'A', ' ', 'B'})},
        {"status byte with more is text", {0x1B, 0x03, 0x05, 0x41}, text({0x05, 0x41})},
        {"first information text", {0x1B, 0x03, 0x1B, 0x3F, 0x30}, query(command_kind::info_query, 0x30, 0)},
        {"last information text", {0x1B, 0x03, 0x1B, 0x3F, 0x38}, query(command_kind::info_query, 0x38, 14)},
        {"power-on counter", {0x1B, 0x03, 0x1B, 0x3F, 0x1B}, query(command_kind::counter_query, 0x1B, 0)},
        {"scanned documents counter", {0x1B, 0x03, 0x1B, 0x3F, 0x1F}, query(command_kind::counter_query, 0x1F, 24)},
        {"MICR read", {0x1B, 0x03, 0x1B, 0x3C, 0x33}, kind(command_kind::micr_read)},
        {"MICR and scan", {0x1B, 0x03, 0x1B, 0x3C, 0x74}, kind(command_kind::micr_and_scan)},
        {"scan after MICR", {0x1B, 0x03, 0x1B, 0x3C, 0x76}, kind(command_kind::scan_after_micr)},
        {"scan", {0x1B, 0x03, 0x1B, 0x3C, 0x73}, kind(command_kind::scan)},
        {"front upload", upload_front, upload(upload_side::front, 104, 1235)},
        {"back upload", upload_request(0x32), upload(upload_side::back, 104, 1235)},

        {"nothing", {}, kind(command_kind::not_a_command)},
        {"text", {'H', 'I'}, kind(command_kind::not_a_command)},
        {"ESC alone", {0x1B}, kind(command_kind::not_a_command)},
        {"another channel", {0x1B, 0x04, 0x05}, kind(command_kind::not_a_command)},
        {"reset with a byte more", {0x18, 0x00, 0x00, 0x00}, kind(command_kind::not_a_command)},
        {"reset cut short", {0x18, 0x00}, kind(command_kind::not_a_command)},

        {"channel without a body", {0x1B, 0x03}, kind(command_kind::unknown)},
        {"request cut after ESC", {0x1B, 0x03, 0x1B}, kind(command_kind::unknown)},
        {"request without selector", {0x1B, 0x03, 0x1B, 0x3F}, kind(command_kind::unknown)},
        {"request a byte long", {0x1B, 0x03, 0x1B, 0x3C, 0x73, 0x00}, kind(command_kind::unknown)},
        {"unknown selector", {0x1B, 0x03, 0x1B, 0x3F, 0x39}, kind(command_kind::unknown)},
        {"unknown document request", {0x1B, 0x03, 0x1B, 0x3C, 0x34}, kind(command_kind::unknown)},
        {"unknown prefix", {0x1B, 0x03, 0x1B, 0x40, 0x33}, kind(command_kind::unknown)},
        {"upload channel alone", {0x1B, 0x02}, kind(command_kind::unknown)},
        {"upload a byte short", bytes(upload_front.begin(), upload_front.end() - 1), kind(command_kind::unknown)},
        {"upload a byte long", upload_long, kind(command_kind::unknown)},
        {"upload of a third side", upload_request(0x33), kind(command_kind::unknown)},
        {"upload without its ESC", with(upload_front, 2, 0x00), kind(command_kind::unknown)},
        {"upload of another command", with(upload_front, 3, 0x53), kind(command_kind::unknown)},
        {"upload in another mode", with(upload_front, 4, 0x31), kind(command_kind::unknown)},
        {"upload with a tail", with(upload_front, 13, 0x01), kind(command_kind::unknown)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_command(c.in), c.out) << c.what;
}

} // namespace
} // namespace tavrin::virt
