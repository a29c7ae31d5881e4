// The image tests on the held pictures (each defect fails its own test and
// passes the others; the good cheques pass all), and the tests' measures,
// limits and record codes where the pictures do not show them.
#include "checks_support.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <set>

namespace tavrin::checks::testing {
namespace {

struct limits_deleter {
    void operator()(Tavrin_Limits* l) const { Tavrin_Limits_Free(l); }
};
using limits_ptr = std::unique_ptr<Tavrin_Limits, limits_deleter>;
limits_ptr defaults() { return limits_ptr(Tavrin_Limits_New()); }

std::string describe(const char* side, const Tavrin_Side_Checks& c) {
    std::ostringstream out;
    out << side << " (" << c.width_inches << " x " << c.height_inches << " in):";
    for (int t = 0; t < TAVRIN_TEST_COUNT; ++t)
        out << ' ' << Tavrin_Test_Name(t) << '=' << Tavrin_Result_Name(c.tests[t].result) << '(' << c.tests[t].value
            << '/' << c.tests[t].limit << ')';
    return out.str();
}

struct fixture_item {
    std::string name, front, back;
    std::set<std::string> fails;
};

std::vector<fixture_item> fixture_items() {
    std::ifstream in(data_file("fixtures.json"));
    const auto j = nlohmann::json::parse(in);
    std::vector<fixture_item> items;
    for (const auto& e : j)
        items.push_back({e["name"], e["front"], e["back"], e["fails"].get<std::set<std::string>>()});
    return items;
}

class HeldPictures : public ::testing::TestWithParam<fixture_item> {};

// Catches a test that fires on a sound picture or misses the defect it is
// for: every item fails exactly its own tests; a corner is not_tested only
// where the background cannot show it.
TEST_P(HeldPictures, FailExactlyTheirOwnTests) {
    const auto& item = GetParam();
    const picture front = read_pbm(item.front);
    const picture back = read_pbm(item.back);
    const Tavrin_Side f = front.side();
    const Tavrin_Side b = back.side();
    Tavrin_Side_Checks fc{};
    Tavrin_Side_Checks bc{};
    auto limits = defaults();
    ASSERT_EQ(Tavrin_Check_Item(limits.get(), &f, &b, &fc, &bc), 1);
    std::set<std::string> failed;
    for (const auto& [name, c] : {std::pair{"front", &fc}, std::pair{"back", &bc}})
        for (int t = 0; t < TAVRIN_TEST_COUNT; ++t) {
            const std::string key = std::string(name) + "." + Tavrin_Test_Name(t);
            const int result = c->tests[t].result;
            if (result == TAVRIN_RESULT_FAIL) failed.insert(key);
            if (result == TAVRIN_RESULT_NOT_TESTED) {
                EXPECT_TRUE(t == TAVRIN_TEST_FOLDED_CORNERS && !c->dark_background) << key << " not tested";
            }
        }
    EXPECT_EQ(failed, item.fails) << describe("front", fc) << "\n" << describe("back", bc);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HeldPictures, ::testing::ValuesIn(fixture_items()),
                         [](const ::testing::TestParamInfo<fixture_item>& item) { return item.param.name; });

// Catches the dark-background path losing the corners: on a background
// dark all round the corners are measured, and a sound one misses nothing.
TEST(ImageTests, CornersAreMeasuredOnADarkBackground) {
    const picture good = read_pbm("good_c_front.pbm");
    const Tavrin_Side s = good.side();
    Tavrin_Side_Checks c{};
    ASSERT_EQ(Tavrin_Check_Side(defaults().get(), TAVRIN_CHECK_FRONT, &s, &c), 1);
    EXPECT_EQ(c.dark_background, 1);
    EXPECT_EQ(c.tests[TAVRIN_TEST_FOLDED_CORNERS].result, TAVRIN_RESULT_PASS);
    EXPECT_EQ(c.tests[TAVRIN_TEST_FOLDED_CORNERS].value, 0.0);
    // A personal cheque, 6 x 2.8 inches (its printed border, one with the
    // background, less).
    EXPECT_NEAR(c.width_inches, 6.0, 0.03);
    EXPECT_NEAR(c.height_inches, 2.8, 0.03);
}

// Catches the framing measure looking at the wrong edge: a document fed late
// leaves background before it along the travel.
TEST(ImageTests, FramingNamesTheEdgeWithTooMuchBackground) {
    const picture good = read_pbm("good_a_front.pbm");
    picture late = blank(good.width + 100, good.height);
    for (int r = 0; r < good.height; ++r)
        for (int c = 0; c < good.width; ++c)
            if (good.black(r, c)) late.set(r, c + 100);
    const Tavrin_Side s = late.side();
    Tavrin_Side_Checks c{};
    ASSERT_EQ(Tavrin_Check_Side(defaults().get(), TAVRIN_CHECK_FRONT, &s, &c), 1);
    const auto& framing = c.tests[TAVRIN_TEST_FRAMING];
    EXPECT_EQ(framing.result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(framing.axis, TAVRIN_AXIS_WIDTH);
    EXPECT_NEAR(framing.value, (100 + 16) / 200.0, 1e-9);
    EXPECT_EQ(framing.limit, 0.25);
}

// Catches a lost resolution: the same pixels at 100 dpi are a document twice
// the size, and too large.
TEST(ImageTests, SizesFollowTheResolution) {
    picture p = read_pbm("good_a_front.pbm");
    p.dpi = 100;
    const Tavrin_Side s = p.side();
    Tavrin_Side_Checks c{};
    ASSERT_EQ(Tavrin_Check_Side(defaults().get(), TAVRIN_CHECK_FRONT, &s, &c), 1);
    EXPECT_NEAR(c.width_inches, 12.0, 0.01);
    EXPECT_EQ(c.tests[TAVRIN_TEST_OVERSIZE].result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(c.tests[TAVRIN_TEST_OVERSIZE].axis, TAVRIN_AXIS_WIDTH);
}

// Catches a picture of nothing passing as a document: a white side has no
// extent, so the size tests are not run, and it is too light.
TEST(ImageTests, AnEmptySideIsTooLightAndHasNoExtent) {
    const picture white = blank(1232, 792);
    const Tavrin_Side s = white.side();
    Tavrin_Side_Checks c{};
    ASSERT_EQ(Tavrin_Check_Side(defaults().get(), TAVRIN_CHECK_BACK, &s, &c), 1);
    EXPECT_EQ(c.tests[TAVRIN_TEST_TOO_LIGHT].result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(c.tests[TAVRIN_TEST_UNDERSIZE].result, TAVRIN_RESULT_NOT_TESTED);
    EXPECT_EQ(c.tests[TAVRIN_TEST_BELOW_MIN_COMPRESSED].result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(c.width_inches, 0.0);
}

// Catches the given G4 size being ignored in favour of coding the side.
TEST(ImageTests, AGivenCompressedSizeIsUsed) {
    const picture p = read_pbm("good_a_front.pbm");
    const Tavrin_Side s = p.side(200000);
    Tavrin_Side_Checks c{};
    ASSERT_EQ(Tavrin_Check_Side(defaults().get(), TAVRIN_CHECK_FRONT, &s, &c), 1);
    EXPECT_EQ(c.tests[TAVRIN_TEST_ABOVE_MAX_COMPRESSED].result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(c.tests[TAVRIN_TEST_ABOVE_MAX_COMPRESSED].value, 200000.0);
}

TEST(ImageTests, RefusesSidesThatAreNotValid) {
    const picture p = blank(16, 16);
    Tavrin_Side s = p.side();
    Tavrin_Side_Checks c{};
    auto limits = defaults();
    s.row_bytes = 1;
    EXPECT_EQ(Tavrin_Check_Side(limits.get(), TAVRIN_CHECK_FRONT, &s, &c), 0);
    s = p.side();
    s.x_dpi = 0;
    EXPECT_EQ(Tavrin_Check_Side(limits.get(), TAVRIN_CHECK_FRONT, &s, &c), 0);
    s = p.side();
    EXPECT_EQ(Tavrin_Check_Side(limits.get(), 2, &s, &c), 0);
    EXPECT_EQ(Tavrin_Check_Side(nullptr, TAVRIN_CHECK_FRONT, &s, &c), 0);
    EXPECT_EQ(Tavrin_Check_Item(limits.get(), &s, nullptr, &c, nullptr), 1);
}

// ---- limits files ----

TEST(Limits, AFileReplacesWhatItNamesAndNullTurnsATestOff) {
    auto limits = defaults();
    char why[200] = "";
    ASSERT_EQ(Tavrin_Limits_Parse(limits.get(),
                                  R"({ "too_light": {"front": 0.5}, "skew": null, // a comment
                                       "undersize": {"height": 1.0} })",
                                  why, sizeof why),
              1)
        << why;
    const picture p = read_pbm("good_a_front.pbm");
    const Tavrin_Side s = p.side();
    Tavrin_Side_Checks c{};
    ASSERT_EQ(Tavrin_Check_Side(limits.get(), TAVRIN_CHECK_FRONT, &s, &c), 1);
    EXPECT_EQ(c.tests[TAVRIN_TEST_TOO_LIGHT].result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(c.tests[TAVRIN_TEST_TOO_LIGHT].limit, 0.5);
    EXPECT_EQ(c.tests[TAVRIN_TEST_SKEW].result, TAVRIN_RESULT_NOT_TESTED);
    // The width's minimum stays the default.
    EXPECT_EQ(c.tests[TAVRIN_TEST_UNDERSIZE].result, TAVRIN_RESULT_PASS);
    ASSERT_EQ(Tavrin_Limits_Parse(limits.get(), R"({"undersize": {"width": 7}})", why, sizeof why), 1);
    ASSERT_EQ(Tavrin_Check_Side(limits.get(), TAVRIN_CHECK_FRONT, &s, &c), 1);
    EXPECT_EQ(c.tests[TAVRIN_TEST_UNDERSIZE].result, TAVRIN_RESULT_FAIL);
    EXPECT_EQ(c.tests[TAVRIN_TEST_UNDERSIZE].axis, TAVRIN_AXIS_WIDTH);
}

// Catches a typo in a limits file being taken silently, and a refused file
// changing the limits half way.
TEST(Limits, RefusesWhatItDoesNotKnowAndKeepsTheLimits) {
    struct bad {
        const char* json;
        const char* says;
    };
    for (const bad& b : {bad{R"({"too_lite": 0.1})", "too_lite: unknown member"},
                         bad{R"({"skew": 1, "too_dark": {"front": "dark"}})", "too_dark.front: not a number"},
                         bad{R"({"streaks": -1})", "streaks: must be 0 or more"},
                         bad{R"({"framing": {"left": 1}})", "framing.left: unknown member"},
                         bad{R"({"duplicate_distance": 1.5})", "duplicate_distance"}, bad{R"([1])", "one JSON object"},
                         bad{R"({"skew": )", "not valid JSON"}}) {
        auto limits = defaults();
        char why[200] = "";
        EXPECT_EQ(Tavrin_Limits_Parse(limits.get(), b.json, why, sizeof why), 0) << b.json;
        EXPECT_NE(std::string(why).find(b.says), std::string::npos) << why;
        char text[4096];
        char fresh[4096];
        Tavrin_Limits_Json(limits.get(), text, sizeof text);
        Tavrin_Limits_Json(defaults().get(), fresh, sizeof fresh);
        EXPECT_STREQ(text, fresh) << b.json;
    }
}

// Catches the written defaults and the reader drifting apart: the JSON the
// library writes reads back to the same limits.
TEST(Limits, TheWrittenDefaultsReadBack) {
    auto limits = defaults();
    const int32_t n = Tavrin_Limits_Json(limits.get(), nullptr, 0);
    ASSERT_GT(n, 0);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    ASSERT_EQ(Tavrin_Limits_Json(limits.get(), text.data(), text.size()), n);
    char why[200] = "";
    auto again = defaults();
    ASSERT_EQ(Tavrin_Limits_Parse(again.get(), text.c_str(), why, sizeof why), 1) << why;
    EXPECT_NE(text.find("\"too_light\""), std::string::npos);
    char missing[200] = "";
    EXPECT_EQ(Tavrin_Limits_Load(again.get(), "/nonexistent/limits.json", missing, sizeof missing), 0);
    EXPECT_NE(std::string(missing).find("/nonexistent/limits.json"), std::string::npos);
}

// ---- record 54 ----

Tavrin_Side_Checks all(int result) {
    Tavrin_Side_Checks c{};
    for (auto& t : c.tests) t.result = result;
    return c;
}

// Catches a failed test landing in the wrong field, or a global code that
// disagrees with its fields.
TEST(Record54, EachTestLandsInItsField) {
    struct row {
        int test;
        char Tavrin_Record54::*field;
    };
    for (const row& r :
         {row{TAVRIN_TEST_UNDERSIZE, &Tavrin_Record54::partial_image},
          row{TAVRIN_TEST_FRAMING, &Tavrin_Record54::partial_image},
          row{TAVRIN_TEST_FOLDED_CORNERS, &Tavrin_Record54::partial_image},
          row{TAVRIN_TEST_FRONT_REAR_MISMATCH, &Tavrin_Record54::partial_image},
          row{TAVRIN_TEST_SKEW, &Tavrin_Record54::skew}, row{TAVRIN_TEST_PIGGYBACK, &Tavrin_Record54::piggyback},
          row{TAVRIN_TEST_OVERSIZE, &Tavrin_Record54::piggyback},
          row{TAVRIN_TEST_TOO_LIGHT, &Tavrin_Record54::too_light_or_dark},
          row{TAVRIN_TEST_TOO_DARK, &Tavrin_Record54::too_light_or_dark},
          row{TAVRIN_TEST_STREAKS, &Tavrin_Record54::streaks},
          row{TAVRIN_TEST_BELOW_MIN_COMPRESSED, &Tavrin_Record54::below_min_size},
          row{TAVRIN_TEST_ABOVE_MAX_COMPRESSED, &Tavrin_Record54::above_max_size}}) {
        Tavrin_Side_Checks c = all(TAVRIN_RESULT_PASS);
        c.tests[r.test].result = TAVRIN_RESULT_FAIL;
        Tavrin_Record54 rec{};
        ASSERT_EQ(Tavrin_Record54_From_Checks(&c, &rec), 1);
        EXPECT_EQ(rec.*(r.field), '1') << Tavrin_Test_Name(r.test);
        EXPECT_EQ(rec.global_quality, '1');
        EXPECT_EQ(rec.bank_specific, '2');
        int ones = 0;
        for (char f : {rec.partial_image, rec.skew, rec.piggyback, rec.too_light_or_dark, rec.streaks,
                       rec.below_min_size, rec.above_max_size})
            ones += f == '1';
        EXPECT_EQ(ones, 1) << Tavrin_Test_Name(r.test);
    }
}

TEST(Record54, PassedNotRunAndSpotNoise) {
    Tavrin_Side_Checks passed = all(TAVRIN_RESULT_PASS);
    Tavrin_Record54 rec{};
    ASSERT_EQ(Tavrin_Record54_From_Checks(&passed, &rec), 1);
    EXPECT_EQ(std::string({rec.global_quality, rec.global_usability, rec.bank_specific, rec.partial_image, rec.skew,
                           rec.piggyback, rec.too_light_or_dark, rec.streaks, rec.below_min_size, rec.above_max_size}),
              "2022222222");
    EXPECT_EQ(std::string(rec.user_field), std::string(20, ' '));

    Tavrin_Side_Checks none = all(TAVRIN_RESULT_NOT_TESTED);
    ASSERT_EQ(Tavrin_Record54_From_Checks(&none, &rec), 1);
    EXPECT_EQ(rec.global_quality, '0');
    EXPECT_EQ(rec.skew, '0');

    Tavrin_Side_Checks noisy = all(TAVRIN_RESULT_PASS);
    noisy.tests[TAVRIN_TEST_SPOT_NOISE].result = TAVRIN_RESULT_FAIL;
    ASSERT_EQ(Tavrin_Record54_From_Checks(&noisy, &rec), 1);
    EXPECT_EQ(rec.global_quality, '2'); // no quality field of its own
    EXPECT_EQ(rec.bank_specific, '1');
    EXPECT_EQ(std::string(rec.user_field), "SPOT NOISE          ");
}

} // namespace
} // namespace tavrin::checks::testing
