// Splitting MICR lines: every placement rule, the repair, the clean-up, the
// refusals, and the record's life across calls.
#include "micr/micr_parser.h"
#include "micr_expected.h"
#include "record_bytes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

// GoogleTest prints a row by its line (found by lookup in the record's own,
// global, namespace).
std::ostream& operator<<(std::ostream& out, const micr_expected& c) { return out << "'" << c.line << "'"; }

namespace {

using tavrin::micr::parse_micr;
using tavrin::micr::parser_state;
using tavrin::testing::object_bytes;
using tavrin::testing::same_fields;

using expected_fields = micr_expected;

MICR_Parsed good_record() {
    MICR_Parsed record{};
    record.micr_status = '0';
    return record;
}

// A record whose every byte is 0x5A, so any field that is not written shows.
MICR_Parsed stained_record(std::int32_t status) {
    MICR_Parsed record;
    std::memset(&record, 0x5A, sizeof record);
    record.micr_status = status;
    return record;
}

class MicrSplit : public ::testing::TestWithParam<expected_fields> {};

// Each row is one line and the whole record it must give; a field written
// from the wrong range, a rule tried out of order or a symbol left in the
// account shows as a mismatch.
TEST_P(MicrSplit, GivesExactlyTheseFields) {
    const expected_fields& c = GetParam();
    parser_state state;
    MICR_Parsed record = stained_record('0');
    ASSERT_EQ(parse_micr(state, c.line, &record), 1);
    EXPECT_STREQ(record.micr_text, c.line);
    EXPECT_STREQ(record.routing, c.routing);
    EXPECT_STREQ(record.account, c.account);
    EXPECT_STREQ(record.check_number, c.check_number);
    EXPECT_STREQ(record.bank, c.bank);
    EXPECT_STREQ(record.aux_onus, c.aux_onus);
    EXPECT_STREQ(record.amount, c.amount);
    EXPECT_EQ(record.epc, c.epc);
    EXPECT_EQ(record.check_type, c.check_type);
    EXPECT_EQ(record.micr_status, '0');
}

// clang-format off
const expected_fields split_cases[] = {
    // line                                            routing      account        check     bank    aux       amount        epc  type
    micr_personal_cheque,   // serial after the on-us
    micr_business_cheque,   // aux on-us placement
    {"5C123456789C12345678D1234D",                    "123456789", "12345678",    "1234",   "5678", "",       "",           '5', 1},  // check number between on-us symbols, epc
    {"C123456789C 1234 12345678D",                    "123456789", "12345678",    "1234",   "5678", "",       "",           0,   1},  // front run
    {"C123456789C12345678 1234D",                     "123456789", "12345678",    "1234",   "5678", "",       "",           0,   1},  // back run
    {"C123456789C12345 5678D",                        "123456789", "12345",       "5678",   "5678", "",       "",           0,   1},  // back run
    {"C123456789C12345678 1234 D",                    "123456789", "12345678",    "1234",   "5678", "",       "",           0,   1},  // back run, space before on-us
    {"C123456789C 12345678D",                         "123456789", " 12345678",   "",       "5678", "",       "",           0,   1},  // account alone
    {"123456789C 12345678D 0042",                     "123456789", " 12345678",   "0042",   "5678", "",       "",           0,   1},  // transit symbol repaired
    {"C123456789C 123A456D 1234",                     "123456789", " 123-456",    "1234",   "5678", "",       "",           0,   1},  // dash in account
    {"D1234D C123456789C 12D345678D",                 "123456789", "345678",      "1234",   "5678", "1234",   "",           0,   2},  // account cut at on-us
    {"12345",                                         "",          "",            "",       "",     "",       "",           0,   1},  // no symbols
    {"",                                              "",          "",            "",       "",     "",       "",           0,   1},  // empty line
    {"C123456789C 12345678D 12",                      "123456789", " 12345678",   "",       "5678", "",       "",           0,   1},  // 2 digits: account alone
    {"C123456789C 12345678D 12345",                   "123456789", " 12345678",   "12345",  "5678", "",       "",           0,   1},  // the serial after the on-us has no upper bound
    {"C123456789C 12345678D 1234B0000001000B",        "123456789", " 12345678",   "1234",   "5678", "",       "0000001000", 0,   1},  // serial stops at amount
    {"C123456789C 12345678D B0000001000B",            "123456789", " 12345678",   "",       "5678", "",       "0000001000", 0,   1},  // amount ends the serial search
    {"C12345A678C 1234567D 001",                      "12345A678", " 1234567",    "001",    "5A67", "",       "",           0,   1},  // capitals outside the account
    {" C123456789C 12345678D 1234",                   "123456789", " 12345678",   "1234",   "5678", "",       "",           0,   1},  // leading padding
    {"   C123456789C 12345678D 1234",                 "123456789", " 12345678",   "1234",   "5678", "",       "",           0,   1},  // longer padding
    {"12345678D 1234",                                "",          "",            "",       "",     "",       "",           0,   1},  // on-us repaired, no rule
    {"C123456789C",                                   "123456789", "",            "",       "5678", "",       "",           0,   1},
    {"C12345678C 1234 5678D",                         "12345678",  "5678",        "1234",   "",     "",       "",           0,   1},  // 8-digit routing: no bank
    {"x123456789C 12345678D 1234",                    "x123456789"," 12345678",   "1234",   "",     "",       "",           0,   1},  // non-digit: transit repaired
    {"C123456789C12345678DC",                         "123456789", "12345678",    "",       "5678", "",       "",           0,   1},  // no digit after on-us
    {"7C123456789C 12345678D 0042",                   "123456789", " 12345678",   "0042",   "5678", "",       "",           '7', 1},  // epc left unrepaired
    {"C123456789C 12345678BD 1234",                   "123456789", " 12345678a",  "1234",   "5678", "",       "",           0,   1},  // amount symbol in account
    {"D C1C123 4",                                    "1",         "",            "123",    "",     "",       "",           0,   1},  // front run, account runs backwards
    {"C123456789C 1234 D",                            "123456789", "",            "1234",   "5678", "",       "",           0,   1},  // front run, empty account
    {"C1C123456D",                                    "1",         "123456",      "",       "",     "",       "",           0,   1},  // front run too long, no back run: account alone
};
// clang-format on

// Each case is named by its row and its line's letters and digits (spaces
// dropped), e.g. Row03_C123456789C123412345678D.
std::string split_case_name(const ::testing::TestParamInfo<expected_fields>& info) {
    std::string name = std::string(info.index < 10 ? "Row0" : "Row") + std::to_string(info.index) + "_";
    for (const char* p = info.param.line; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) != 0) name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Lines, MicrSplit, ::testing::ValuesIn(split_cases), split_case_name);

// A bad read must leave the caller's record exactly as it was.
TEST(MicrGate, BadStatusLeavesRecordUntouched) {
    for (std::int32_t status : {std::int32_t{'1'}, std::int32_t{'?'}, 0, 48 + 256}) {
        parser_state state;
        MICR_Parsed record = stained_record(status);
        const auto before = object_bytes(record);
        EXPECT_EQ(parse_micr(state, "C123456789C 12345678D 1234", &record), 0) << status;
        EXPECT_TRUE(object_bytes(record) == before) << status;
    }
}

// The application passes the record's own micr_text as the line.
TEST(MicrRecord, LineInOwnMicrTextGivesTheSameRecord) {
    for (const char* line :
         {"D001234D C123456789C 12345678D B0000012500B", " C123456789C 12345678D 1234", "123456789C 12345678D 0042"}) {
        parser_state state;
        MICR_Parsed separate = good_record();
        ASSERT_EQ(parse_micr(state, line, &separate), 1);

        MICR_Parsed aliased = good_record();
        std::strcpy(aliased.micr_text, line);
        ASSERT_EQ(parse_micr(state, aliased.micr_text, &aliased), 1);
        EXPECT_TRUE(same_fields(aliased, separate)) << line;
        EXPECT_STREQ(aliased.micr_text, line);
    }
}

// Working state and record slots hold nothing of an earlier line.
TEST(MicrRecord, SecondCallKeepsNothingOfTheFirst) {
    parser_state state;
    MICR_Parsed record = good_record();
    ASSERT_EQ(parse_micr(state, "5D001234D C123456789C 12345678D B0000012500B", &record), 1);
    ASSERT_EQ(record.check_type, 2);
    ASSERT_EQ(parse_micr(state, "C12C", &record), 1);

    MICR_Parsed fresh = good_record();
    parser_state fresh_state;
    ASSERT_EQ(parse_micr(fresh_state, "C12C", &fresh), 1);
    EXPECT_TRUE(same_fields(record, fresh));
    EXPECT_STREQ(record.routing, "12");
    EXPECT_EQ(record.check_type, 1);
    EXPECT_EQ(record.epc, 0);
}

// Refusing a line must not spoil the next one.
TEST(MicrRecord, RefusedLineLeavesNothingForTheNext) {
    parser_state state;
    MICR_Parsed record = good_record();
    ASSERT_EQ(parse_micr(state, ("C" + std::string(40, '1') + "C").c_str(), &record), 0);
    ASSERT_EQ(parse_micr(state, "C123456789C 12345678D 1234", &record), 1);
    EXPECT_STREQ(record.check_number, "1234");
    EXPECT_STREQ(record.routing, "123456789");
}

struct limit_case {
    const char* name;
    std::string line;
    std::int32_t result;
};

std::ostream& operator<<(std::ostream& out, const limit_case& c) { return out << c.name; }

class MicrLimits : public ::testing::TestWithParam<limit_case> {};

// A line the record cannot hold whole, or a field longer than its slot, is
// refused rather than cut: result 0 and the record untouched.
TEST_P(MicrLimits, RefusesWhatDoesNotFit) {
    const limit_case& c = GetParam();
    parser_state state;
    MICR_Parsed record = stained_record('0');
    const auto before = object_bytes(record);
    ASSERT_EQ(parse_micr(state, c.line.c_str(), &record), c.result);
    if (c.result == 0) {
        EXPECT_TRUE(object_bytes(record) == before);
    } else {
        EXPECT_EQ(record.micr_text, c.line);
    }
}

std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<char>('0' + i % 10);
    }
    return s;
}

std::string padded_line(std::size_t length) {
    const std::string base = "C123456789C 12345678D 1234";
    return base + std::string(length - base.size(), ' ');
}

const limit_case limit_cases[] = {
    {"Line79", padded_line(79), 1},
    {"Line80", padded_line(80), 0},
    {"Line300", padded_line(300), 0},
    {"Routing31", "C" + digits(31) + "C", 1},
    {"Routing32", "C" + digits(32) + "C", 0},
    {"Amount31", "B" + digits(31) + "B", 1},
    {"Amount32", "B" + digits(32) + "B", 0},
    {"CheckNumber31", "C1CD" + digits(31), 1},
    {"CheckNumber32", "C1CD" + digits(32), 0},
    {"AuxOnus31", "D" + digits(31) + "DC1C1D", 1},
    {"AuxOnus32", "D" + digits(32) + "DC1C1D", 0},
    {"Account31", "C1C" + digits(31) + "D", 1},
    {"Account32", "C1C" + digits(32) + "D", 0},
    // The account's length counts after the clean-up drops its head.
    {"Account31AfterCut", "D1D C1C" + digits(10) + "D" + digits(31) + "D", 1},
    // Padding counts toward the line, not toward any field.
    {"PaddingThenRouting31", std::string(40, ' ') + "C" + digits(31) + "C", 1},
};

INSTANTIATE_TEST_SUITE_P(Slots, MicrLimits, ::testing::ValuesIn(limit_cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
