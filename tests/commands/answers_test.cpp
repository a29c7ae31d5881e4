// The framing rules of the commands as pure functions over answer bytes: no
// device involved.
#include "commands/capture.h"
#include "commands/document_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tavrin::commands {
namespace {

constexpr std::int32_t untouched = 0x5A5A5A5A;

Scan_Results untouched_results() {
    Scan_Results r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
}

// A good 32-byte scan answer as received (ETX already replaced by 0).
std::array<std::uint8_t, scan_answer_size> scan_answer(std::uint16_t a, std::uint16_t c, std::uint16_t w = 0) {
    std::array<std::uint8_t, scan_answer_size> s{};
    s[0] = 0x02;
    s[1] = 29;
    s[3] = 'p';
    s[7] = 0xA7;
    s[8] = 0xB8;
    s[11] = static_cast<std::uint8_t>(c >> 8);
    s[12] = static_cast<std::uint8_t>(c);
    s[13] = static_cast<std::uint8_t>(w >> 8);
    s[14] = static_cast<std::uint8_t>(w);
    s[17] = static_cast<std::uint8_t>(a >> 8);
    s[18] = static_cast<std::uint8_t>(a);
    return s;
}

TEST(GeometryStep, WorkedExampleOf1233Columns) {
    auto r = untouched_results();
    auto s = scan_answer(0x0340, 0x04D1);
    ASSERT_EQ(geometry_step(s, r), geometry_outcome::good);
    EXPECT_EQ(r.scan_code, 'p');
    EXPECT_EQ(r.answer_byte7, 0xA7);
    EXPECT_EQ(r.answer_byte8, 0xB8);
    EXPECT_EQ(r.scan_columns, 1233);
    EXPECT_EQ(r.transfer_columns, 1232);
    EXPECT_EQ(r.column_pixels, 832);
    // Fields that belong to other steps stay as the caller left them.
    EXPECT_EQ(r.image_columns, untouched);
    EXPECT_EQ(r.sides_scanned, untouched);
    EXPECT_EQ(r.micr_status, untouched);
}

TEST(GeometryStep, ColumnPixelsRoundDownToWholeBytes) {
    struct row {
        std::uint16_t a, c;
        std::int32_t transfer_columns, column_pixels;
    };
    // b = 105: 10500 bytes fetch as 10496, which is 99 whole columns.
    for (auto [a, c, tc, cp] : {row{840, 100, 99, 840}, row{833, 1232, 1232, 832}, row{8, 63, 0, 8},
                                row{832, 0, 0, 832}, row{65535, 1, 0, 65528}}) {
        auto r = untouched_results();
        ASSERT_EQ(geometry_step(scan_answer(a, c), r), geometry_outcome::good) << a << " " << c;
        EXPECT_EQ(r.transfer_columns, tc) << a << " " << c;
        EXPECT_EQ(r.column_pixels, cp) << a << " " << c;
    }
}

// A below 8 would make the column width 0 and the step divide by it.
TEST(GeometryStep, FewerThanEightPixelsPerColumnFails) {
    for (std::uint16_t a : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{7}}) {
        auto r = untouched_results();
        EXPECT_EQ(geometry_step(scan_answer(a, 1233), r), geometry_outcome::no_column_bytes);
        EXPECT_EQ(r.scan_code, 'p');
        EXPECT_EQ(r.transfer_columns, untouched);
        EXPECT_EQ(r.column_pixels, untouched);
    }
}

TEST(GeometryStep, WrongLengthOrCountIsMalformedAndWritesNothing) {
    auto good = scan_answer(832, 1233);
    auto r = untouched_results();
    EXPECT_EQ(geometry_step(std::span(good).first(31), r), geometry_outcome::malformed);
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    EXPECT_EQ(geometry_step(longer, r), geometry_outcome::malformed);
    auto wrong_count = good;
    wrong_count[2] = 1; // 285 read little-endian
    EXPECT_EQ(geometry_step(wrong_count, r), geometry_outcome::malformed);
    EXPECT_EQ(r.scan_code, untouched);
    EXPECT_EQ(r.scan_columns, untouched);
}

TEST(GeometryStep, CodeOtherThanPShowsTheCodeOnly) {
    auto s = scan_answer(832, 1233);
    s[3] = 'q';
    auto r = untouched_results();
    EXPECT_EQ(geometry_step(s, r), geometry_outcome::wrong_code);
    EXPECT_EQ(r.scan_code, 0x71);
    EXPECT_EQ(r.scan_columns, untouched);
    EXPECT_EQ(r.answer_byte7, untouched);
}

std::vector<std::uint8_t> micr_answer(char status, const std::string& line) {
    // As received: lead, count, code, status, line, and the ETX made 0.
    std::vector<std::uint8_t> a(256, 0);
    a[0] = 0x02;
    a[1] = static_cast<std::uint8_t>(line.size() + 2);
    a[2] = 0x33;
    a[3] = static_cast<std::uint8_t>(status);
    std::copy(line.begin(), line.end(), a.begin() + 4);
    return a;
}

TEST(MicrStep, GoodReadCopiesTheLine) {
    auto r = untouched_results();
    EXPECT_EQ(micr_step(micr_answer('0', "C123456789C 12345678D 1234"), r), 1);
    EXPECT_EQ(r.micr_status, TAVRIN_MICR_GOOD);
    EXPECT_STREQ(r.micr_text, "C123456789C 12345678D 1234");
}

TEST(MicrStep, MisreadEmptiesTheLine) {
    auto r = untouched_results();
    EXPECT_EQ(micr_step(micr_answer('1', "C12345"), r), 0);
    EXPECT_EQ(r.micr_status, 0x31);
    EXPECT_STREQ(r.micr_text, "");
}

// A cut line would be a different cheque: a line that does not fit is refused.
TEST(MicrStep, LineLongerThanTheFieldIsRefusedWhole) {
    auto r = untouched_results();
    EXPECT_EQ(micr_step(micr_answer('0', std::string(159, '7')), r), 1);
    EXPECT_EQ(std::string(r.micr_text), std::string(159, '7'));

    r = untouched_results();
    EXPECT_EQ(micr_step(micr_answer('0', std::string(160, '7')), r), 0);
    EXPECT_EQ(r.micr_status, TAVRIN_MICR_TOO_LONG) << "never '0' with an empty line";
    EXPECT_STREQ(r.micr_text, "");
    r = untouched_results();
    EXPECT_EQ(micr_step(micr_answer('0', std::string(251, '7')), r), 0);
    EXPECT_EQ(r.micr_status, TAVRIN_MICR_TOO_LONG);
    EXPECT_STREQ(r.micr_text, "");
}

TEST(PieceSchedule, WorkedExamplesAndSmallTotals) {
    using counts = std::array<std::size_t, piece_sizes.size()>;
    struct row {
        std::size_t total;
        counts expected;
        std::size_t fetched;
    };
    for (const auto& [total, expected, fetched] : {
             row{128128, {31, 0, 1, 0, 0, 2}, 128128}, // C = 1232
             row{128232, {31, 0, 1, 0, 0, 3}, 128192}, // C = 1233: 40 bytes never asked for
             row{262144, {64, 0, 0, 0, 0, 0}, 262144}, // C = 2521: both buffers exactly full
             row{4095, {0, 1, 1, 1, 1, 3}, 4032},
             row{63, {0, 0, 0, 0, 0, 0}, 0},
             row{0, {0, 0, 0, 0, 0, 0}, 0},
         }) {
        auto s = schedule_for(total);
        EXPECT_EQ(s.counts, expected) << total;
        EXPECT_EQ(s.fetched_bytes(), fetched) << total;
    }
    EXPECT_EQ(schedule_for(128128).piece_count(), 34u);
}

TEST(PieceSchedule, EveryTotalFetchesItselfRoundedDownWithFewSmallPieces) {
    for (std::size_t total = 0; total < 3 * 4096 + 200; ++total) {
        auto s = schedule_for(total);
        ASSERT_EQ(s.fetched_bytes(), total / 64 * 64) << total;
        for (std::size_t i = 1; i + 1 < piece_sizes.size(); ++i) ASSERT_LE(s.counts[i], 1u) << total;
        ASSERT_LE(s.counts.back(), 3u) << total;
    }
}

TEST(UploadRequest, CarriesColumnBytesWidthInWholeBytesAndColumns) {
    auto s = scan_answer(832, 1233, 2527);
    auto g = upload_geometry_from(s);
    EXPECT_EQ(g.bytes_per_column, 104);
    EXPECT_EQ(g.width, 2520);
    EXPECT_EQ(g.columns, 1233);
    std::array<std::uint8_t, upload_request_size> front{0x1B, 0x02, 0x1B, 0x52, 0x30, 0x31, 0x00,
                                                        0x68, 0x09, 0xD8, 0x04, 0xD1, 0x00, 0x00};
    EXPECT_EQ(upload_request(g, front_side), front);
    auto back = front;
    back[5] = 0x32;
    EXPECT_EQ(upload_request(g, back_side), back);
}

} // namespace
} // namespace tavrin::commands
