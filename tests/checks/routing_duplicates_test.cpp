// The routing verdict and duplicate detection: the key, and fingerprints
// that hold when a few pixels change and part between different cheques.
#include "checks_support.h"

#include <cstring>
#include <random>

namespace tavrin::checks::testing {
namespace {

TEST(Routing, CheckDigitAndPrefix) {
    struct row {
        const char* routing;
        int32_t result;
        int32_t check;
        int32_t expected;
        int32_t prefix;
        int32_t assigned;
        const char* use;
    };
    for (const row& r : {
             row{"021000021", 1, TAVRIN_ROUTING_VALID, 1, 2, 1, "Federal Reserve district 2 (New York)"},
             row{"123456780", 1, TAVRIN_ROUTING_VALID, 0, 12, 1, "Federal Reserve district 12 (San Francisco)"},
             row{"123456789", 0, TAVRIN_ROUTING_INVALID, 0, 12, 1, "Federal Reserve district 12 (San Francisco)"},
             row{" 322271627 ", 1, TAVRIN_ROUTING_VALID, 7, 32, 1, "thrift, district 12 (San Francisco)"},
             row{"000000000", 1, TAVRIN_ROUTING_VALID, 0, 0, 1, "United States Government"},
             row{"611000020", 1, TAVRIN_ROUTING_VALID, 0, 61, 1, "electronic, district 1 (Boston)"},
             row{"800000006", 1, TAVRIN_ROUTING_VALID, 6, 80, 1, "traveller's cheques"},
             row{"500000005", 0, TAVRIN_ROUTING_VALID, 5, 50, 0, "not assigned"},
             row{"130000006", 0, TAVRIN_ROUTING_VALID, 6, 13, 0, "not assigned"},
             row{"12345678", 0, TAVRIN_ROUTING_NOT_CHECKED, -1, -1, 0, ""},
             row{"12345678A", 0, TAVRIN_ROUTING_NOT_CHECKED, -1, -1, 0, ""},
         }) {
        Tavrin_Routing_Verdict v{};
        EXPECT_EQ(Tavrin_Routing_Check(r.routing, &v), r.result) << r.routing;
        EXPECT_EQ(v.check_digit, r.check) << r.routing;
        EXPECT_EQ(v.expected_digit, r.expected) << r.routing;
        EXPECT_EQ(v.prefix, r.prefix) << r.routing;
        EXPECT_EQ(v.prefix_assigned, r.assigned) << r.routing;
        EXPECT_STREQ(v.prefix_use, r.use) << r.routing;
    }
    Tavrin_Routing_Verdict v{};
    EXPECT_EQ(Tavrin_Routing_Check(nullptr, &v), -1);
}

TEST(DuplicateKey, JoinsTheFieldsTheSameWayEveryTime) {
    char key[TAVRIN_KEY_SIZE];
    ASSERT_EQ(Tavrin_Duplicate_Key("123456780", "1234 5678", "001234", key, sizeof key), 1);
    EXPECT_STREQ(key, "123456780/12345678/1234");
    char again[TAVRIN_KEY_SIZE];
    ASSERT_EQ(Tavrin_Duplicate_Key(" 123456780", "12345678", "1234", again, sizeof again), 1);
    EXPECT_STREQ(key, again);
    ASSERT_EQ(Tavrin_Duplicate_Key("123456780", "12345678", "0000", key, sizeof key), 1);
    EXPECT_STREQ(key, "123456780/12345678/0");
    // No serial, no key: routing and account alone name every cheque of an account.
    EXPECT_EQ(Tavrin_Duplicate_Key("123456780", "12345678", "", key, sizeof key), 0);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(Tavrin_Duplicate_Key("123456780", "12345678", "1", key, 10), 0);
}

Tavrin_Fingerprint print_of(const picture& p) {
    const Tavrin_Side s = p.side();
    Tavrin_Fingerprint f{};
    EXPECT_EQ(Tavrin_Fingerprint_Side(&s, &f), 1);
    return f;
}

// Catches a fingerprint that a rescan's dirt breaks, or that every cheque
// shares: a few hundred changed pixels and a shift of the whole document
// move few bits; different cheques are far apart.
TEST(Fingerprint, HoldsForTheSameChequeAndPartsDifferentOnes) {
    const picture a = read_pbm("good_a_front.pbm");
    const Tavrin_Fingerprint fa = print_of(a);
    const int32_t limit = [] {
        Tavrin_Limits* l = Tavrin_Limits_New();
        const int32_t d = Tavrin_Limits_Duplicate_Distance(l);
        Tavrin_Limits_Free(l);
        return d;
    }();

    picture dirty = a;
    std::mt19937 random(3);
    for (int i = 0; i < 300; ++i) {
        const int r = static_cast<int>(random() % static_cast<unsigned>(a.height));
        const int c = static_cast<int>(random() % static_cast<unsigned>(a.width));
        dirty.set(r, c, !dirty.black(r, c));
    }
    picture shifted = blank(a.width + 40, a.height);
    for (int r = 0; r + 12 < a.height; ++r)
        for (int c = 0; c < a.width; ++c)
            if (a.black(r, c)) shifted.set(r + 12, c + 40);
    const Tavrin_Fingerprint fd = print_of(dirty);
    const Tavrin_Fingerprint fs = print_of(shifted);
    EXPECT_LE(Tavrin_Fingerprint_Distance(&fa, &fd), limit / 2);
    EXPECT_LE(Tavrin_Fingerprint_Distance(&fa, &fs), limit / 2);

    // good_c is drawn to good_a's layout with other text: the nearest
    // another cheque comes.
    for (const char* other : {"good_b_front.pbm", "good_c_front.pbm", "short_front.pbm", "good_a_back.pbm"}) {
        const Tavrin_Fingerprint fo = print_of(read_pbm(other));
        EXPECT_GT(Tavrin_Fingerprint_Distance(&fa, &fo), limit) << other;
    }
}

TEST(Fingerprint, TextRoundTrips) {
    const Tavrin_Fingerprint f = print_of(read_pbm("good_b_front.pbm"));
    char text[TAVRIN_FINGERPRINT_TEXT];
    ASSERT_EQ(Tavrin_Fingerprint_Text(&f, text, sizeof text), 1);
    EXPECT_EQ(std::strlen(text), 128U);
    Tavrin_Fingerprint back{};
    ASSERT_EQ(Tavrin_Fingerprint_Parse(text, &back), 1);
    EXPECT_EQ(Tavrin_Fingerprint_Distance(&f, &back), 0);
    text[5] = 'g';
    EXPECT_EQ(Tavrin_Fingerprint_Parse(text, &back), 0);
    EXPECT_EQ(Tavrin_Fingerprint_Parse("abc", &back), 0);
    EXPECT_EQ(Tavrin_Fingerprint_Text(&f, text, 10), 0);
}

} // namespace
} // namespace tavrin::checks::testing
