// Random lines through the parser, built with AddressSanitizer and UBSan: each
// line sits in a heap block of its exact size and the record is followed by a
// guard pattern, so any read or write outside them stops the test.
#include "micr/micr_parser.h"
#include "record_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

using tavrin::micr::parse_micr;
using tavrin::micr::parser_state;
using tavrin::testing::object_bytes;
using tavrin::testing::same_fields;

constexpr unsigned char guard_byte = 0xA7;
constexpr std::size_t guard_size = 64;
constexpr unsigned char stain_byte = 0x5A;
constexpr int line_count = 6000;
constexpr std::size_t longest_random_line = 300;
constexpr std::size_t near_slot_lengths = 90; // every other line: lengths the record can mostly hold
constexpr char alphabet[] = "ABCD0123456789    ";
constexpr std::size_t alphabet_size = sizeof alphabet - 1;

struct guarded_record {
    MICR_Parsed record;
    unsigned char guard[guard_size];
};

bool guard_intact(const guarded_record& g) {
    for (unsigned char b : g.guard) {
        if (b != guard_byte) {
            return false;
        }
    }
    return true;
}

bool slot_terminated(const char* slot, std::size_t size) { return std::memchr(slot, '\0', size) != nullptr; }

// What holds for any accepted line, whatever its fields.
void expect_well_formed(const MICR_Parsed& r, const char* line) {
    EXPECT_STREQ(r.micr_text, line);
    for (const char* slot : {r.routing, r.account, r.check_number, r.bank, r.aux_onus, r.amount}) {
        EXPECT_TRUE(slot_terminated(slot, tavrin::micr::field_slot));
    }
    EXPECT_EQ(r.check_type, r.aux_onus[0] != '\0' ? 2 : 1);
    EXPECT_TRUE(r.epc == 0 || (r.epc >= '0' && r.epc <= '9'));
    EXPECT_TRUE(r.bank[0] == '\0' || std::strlen(r.routing) == tavrin::micr::full_routing_length);
    EXPECT_EQ(std::strpbrk(r.account, "ABCD"), nullptr); // symbols there are lower-case letters
}

TEST(MicrRandom, StaysInsideLineRecordAndState) {
    std::mt19937 rng(20240611u);
    auto state = std::make_unique<parser_state>();
    int accepted = 0;
    for (int n = 0; n < line_count; ++n) {
        const std::size_t length = rng() % ((n % 2 == 0 ? near_slot_lengths : longest_random_line) + 1);
        auto line = std::make_unique<char[]>(length + 1);
        for (std::size_t i = 0; i < length; ++i) {
            line[i] = alphabet[rng() % alphabet_size];
        }
        line[length] = '\0';
        const bool good_status = rng() % 8 != 0;

        auto g = std::make_unique<guarded_record>();
        std::memset(g.get(), stain_byte, sizeof *g);
        std::memset(g->guard, guard_byte, guard_size);
        g->record.micr_status = good_status ? TAVRIN_MICR_GOOD : std::int32_t{'1'};
        const auto before = object_bytes(*g);

        const std::int32_t result = parse_micr(*state, line.get(), &g->record);
        ASSERT_TRUE(guard_intact(*g)) << line.get();
        ASSERT_TRUE(result == 0 || result == 1) << line.get();
        if (!good_status || length > tavrin::micr::longest_line) {
            ASSERT_EQ(result, 0) << line.get();
        }
        if (result == 0) {
            ASSERT_TRUE(object_bytes(*g) == before) << line.get();
            continue;
        }
        ++accepted;
        expect_well_formed(g->record, line.get());

        // The same line in the record's own micr_text gives the same record.
        auto aliased = std::make_unique<guarded_record>();
        std::memset(aliased.get(), stain_byte, sizeof *aliased);
        std::memset(aliased->guard, guard_byte, guard_size);
        aliased->record.micr_status = '0';
        std::memcpy(aliased->record.micr_text, line.get(), length + 1);
        ASSERT_EQ(parse_micr(*state, aliased->record.micr_text, &aliased->record), 1) << line.get();
        ASSERT_TRUE(guard_intact(*aliased));
        ASSERT_TRUE(same_fields(aliased->record, g->record)) << line.get();
    }
    // The run means something only if many lines got through the whole parse.
    EXPECT_GT(accepted, line_count / 4);
}

// A micr_text that holds no terminating zero in its 80 bytes is refused
// without reading past the record's slot.
TEST(MicrRandom, UnterminatedOwnMicrTextIsRefused) {
    auto state = std::make_unique<parser_state>();
    auto record = std::make_unique<MICR_Parsed>();
    record->micr_status = '0';
    std::memset(record->micr_text, '1', sizeof record->micr_text);
    std::memset(record->routing, 'C', sizeof record->routing);
    EXPECT_EQ(parse_micr(*state, record->micr_text, record.get()), 0);

    // Exactly 80 characters in a block of 80 bytes: no zero to find.
    auto line = std::make_unique<char[]>(tavrin::micr::line_slot);
    std::memset(line.get(), 'D', tavrin::micr::line_slot);
    EXPECT_EQ(parse_micr(*state, line.get(), record.get()), 0);
}

} // namespace
