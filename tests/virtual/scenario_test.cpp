// Scenario files, PBM pictures and the demo cheque.
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include "pictures.h"

#include <limits>
#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

namespace tavrin::virt {
namespace {

using testing::p1;
using testing::p4;
using testing::pattern;
using testing::write_file;

// Which kind of document source a scenario's feeder is.
template <class Source>
bool feeder_is(const scenario& s) {
    return dynamic_cast<const Source*>(s.feeder.get()) != nullptr;
}

class ScenarioFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrin-scenario-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path scenario_file(const std::string& json) {
        auto file = dir_ / "scenarios" / "scenario.json";
        write_file(file, json);
        return file;
    }

    std::filesystem::path dir_;
};

// A full file: every member read, texts and counters merged over the
// built-in ones, pictures found relative to the file (not the working
// folder), P4 and P1 alike.
TEST_F(ScenarioFiles, ReadsEveryMember) {
    const picture front = pattern(13, sensor_rows, 1);
    const picture back = pattern(13, sensor_rows, 2);
    const picture lone = pattern(2520, sensor_rows, 3);
    write_file(dir_ / "scenarios" / "pics" / "front.pbm", p4(front, "# front side\n"));
    write_file(dir_ / "scenarios" / "pics" / "back.pbm", p1(back));
    write_file(dir_ / "scenarios" / "lone.pbm", p4(lone));
    auto file = scenario_file(R"({
        // comments are allowed
        "product": "0x1201", "attached": false, "time": "simulated",
        "info": { "0": "MODEL-Y" },
        "counters": { "0": 5, "9": 4294967295, "24": -7 },
        "status": 133,
        "open_error": "busy",
        "documents": [
            { "micr_status": "1", "micr": "C123456789C", "front": "pics/front.pbm", "back": "pics/back.pbm",
              "scan_answer": "wrong_code" },
            { "front": "lone.pbm", "scan_answer": "good" },
            { "back": "pics/back.pbm", "micr": "" },
            { "scan_answer": "wrong_length" },
            { "scan_answer": "wrong_count" }
        ] })");

    auto s = load_scenario(file);
    ASSERT_TRUE(s.has_value());
    const scenario builtin = builtin_scenario();
    EXPECT_EQ(s->product, 0x1201);
    EXPECT_FALSE(s->attached);
    EXPECT_TRUE(s->simulated_time);
    EXPECT_EQ(s->info.at(0), "MODEL-Y");
    EXPECT_EQ(s->info.at(1), builtin.info.at(1));
    EXPECT_EQ(s->counters.at(0), 5);
    EXPECT_EQ(s->counters.at(9), -1);
    EXPECT_EQ(s->counters.at(24), -7);
    EXPECT_EQ(s->counters.at(16), builtin.counters.at(16));
    EXPECT_EQ(s->status, 133);
    EXPECT_EQ(s->open_error, open_refusal::busy);
    EXPECT_EQ(s->file, file);
    EXPECT_TRUE(feeder_is<listed_documents>(*s));

    ASSERT_EQ(s->feeder->documents().size(), 5u);
    const document& first = *s->feeder->documents()[0];
    EXPECT_EQ(first.micr_status, "1");
    EXPECT_EQ(first.micr, "C123456789C");
    EXPECT_EQ(first.front, front);
    EXPECT_EQ(first.back, back);
    EXPECT_EQ(first.scan_fault, scan_answer_fault::wrong_code);

    // One picture given: the other side is blank paper of its width.
    EXPECT_EQ(s->feeder->documents()[1]->front, lone);
    EXPECT_EQ(s->feeder->documents()[1]->back, blank_picture(2520, sensor_rows));
    EXPECT_EQ(s->feeder->documents()[1]->micr, demo_cheque().micr);
    EXPECT_EQ(s->feeder->documents()[1]->scan_fault, scan_answer_fault::none);
    EXPECT_EQ(s->feeder->documents()[2]->front, blank_picture(13, sensor_rows));
    EXPECT_EQ(s->feeder->documents()[2]->micr, "");
    // No picture: the demo cheque's.
    EXPECT_EQ(s->feeder->documents()[3]->front, demo_cheque().front);
    EXPECT_EQ(s->feeder->documents()[3]->scan_fault, scan_answer_fault::wrong_length);
    EXPECT_EQ(s->feeder->documents()[4]->scan_fault, scan_answer_fault::wrong_count);
}

// Catches a built-in feeder that draws its own demo cheque for each copy (each
// scanner model copies its feeder) or loses the cheque when documents are fed
// after it.
TEST(BuiltinFeeder, EveryCopyServesTheOneSharedDemoCheque) {
    const scenario builtin = builtin_scenario();
    auto first = builtin.feeder->copy();
    auto second = builtin.feeder->copy();
    const document_ref a = first->next();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, second->next());
    EXPECT_EQ(a, shared_demo_cheque());
    EXPECT_EQ(a->front, demo_cheque().front);
    EXPECT_EQ(first->left(), std::numeric_limits<std::size_t>::max());

    auto fed = builtin.feeder->copy();
    fed->feed(document{});
    ASSERT_EQ(fed->documents().size(), 2u);
    EXPECT_EQ(fed->documents()[0], shared_demo_cheque());
    EXPECT_EQ(fed->next(), shared_demo_cheque());
}

TEST_F(ScenarioFiles, MissingMembersKeepTheBuiltInScanner) {
    auto s = load_scenario(scenario_file("{}"));
    ASSERT_TRUE(s.has_value());
    const scenario builtin = builtin_scenario();
    EXPECT_EQ(s->product, builtin.product);
    EXPECT_TRUE(s->attached);
    EXPECT_FALSE(s->simulated_time);
    EXPECT_EQ(s->info, builtin.info);
    EXPECT_EQ(s->counters, builtin.counters);
    EXPECT_EQ(s->open_error, open_refusal::none);
    EXPECT_TRUE(feeder_is<endless_documents>(*s));
    ASSERT_EQ(s->feeder->documents().size(), 1u);
    EXPECT_EQ(s->feeder->documents()[0]->front, demo_cheque().front);

    auto none = load_scenario(scenario_file(R"({ "documents": [], "product": 4609 })"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->product, 0x1201);
    EXPECT_TRUE(none->feeder->documents().empty());
    EXPECT_TRUE(feeder_is<listed_documents>(*none));
    EXPECT_EQ(scanner_model(*none).documents_left(), 0u);
}

TEST_F(ScenarioFiles, MalformedFilesGiveNothing) {
    write_file(dir_ / "scenarios" / "ok.pbm", p4(pattern(16, sensor_rows, 1)));
    write_file(dir_ / "scenarios" / "wide.pbm", p4(pattern(2521, sensor_rows, 1)));
    write_file(dir_ / "scenarios" / "narrow.pbm", p4(pattern(15, sensor_rows, 1)));
    write_file(dir_ / "scenarios" / "short.pbm", p4(pattern(16, sensor_rows - 1, 1)));
    write_file(dir_ / "scenarios" / "broken.pbm", "P4\n16 832\n\x01\x02");
    const char* cases[] = {
        "",
        "not json",
        "[1, 2]",
        R"({ "product": "0x2401", )",
        R"({ "unknown": 1 })",
        R"({ "product": "0x12345" })",
        R"({ "product": "scanner" })",
        R"({ "product": -1 })",
        R"({ "attached": "yes" })",
        R"({ "time": "fast" })",
        R"({ "info": [] })",
        R"({ "info": { "0": 7 } })",
        R"({ "info": { "zero": "x" } })",
        R"({ "counters": { "0": "18" } })",
        R"({ "counters": { "0": 4294967296 } })",
        R"({ "counters": { "0": 1.5 } })",
        R"({ "status": 256 })",
        R"({ "status": "0" })",
        R"({ "open_error": "sometimes" })",
        R"({ "open_error": true })",
        R"({ "documents": {} })",
        R"({ "documents": [ 1 ] })",
        R"({ "documents": [ { "colour": true } ] })",
        R"({ "documents": [ { "micr_status": "" } ] })",
        R"({ "documents": [ { "micr_status": "01" } ] })",
        R"({ "documents": [ { "micr": 12 } ] })",
        R"({ "documents": [ { "scan_answer": "late" } ] })",
        R"({ "documents": [ { "front": "absent.pbm" } ] })",
        R"({ "documents": [ { "front": "broken.pbm" } ] })",
        R"({ "documents": [ { "front": "wide.pbm" } ] })",
        R"({ "documents": [ { "front": "short.pbm" } ] })",
        R"({ "documents": [ { "front": "ok.pbm", "back": "narrow.pbm" } ] })",
        R"({ "documents": [ { "front": "ok.pbm" }, { "back": 3 } ] })",
    };
    for (const char* json : cases) EXPECT_FALSE(load_scenario(scenario_file(json)).has_value()) << json;

    std::string long_micr = R"({ "documents": [ { "micr": ")" + std::string(max_micr_text + 1, '1') + R"(" } ] })";
    EXPECT_FALSE(load_scenario(scenario_file(long_micr)).has_value());
    EXPECT_FALSE(load_scenario(dir_ / "no-such-file.json").has_value());
    EXPECT_FALSE(load_scenario(dir_).has_value()); // a folder
}

// Why a scenario is refused, as integrators see it with TAVRIN_DEBUG=1:
// where the member stands in the file, which member it is and what is wrong
// with it.
TEST_F(ScenarioFiles, RefusalNamesThePlaceTheMemberAndTheProblem) {
    write_file(dir_ / "scenarios" / "short.pbm", p4(pattern(16, sensor_rows - 32, 1)));
    write_file(dir_ / "scenarios" / "ok.pbm", p4(pattern(16, sensor_rows, 1)));
    struct refusal_case {
        std::string json;
        std::string why; // after "<file>:"
    };
    const std::string long_info(max_info_text + 1, 'i');
    const refusal_case cases[] = {
        {"{\n  \"product\": \"0x2401\",\n  \"documnets\": []\n}", "3:3: documnets: unknown member (known: attached,"},
        {R"({ "documents": [ {}, { "front": "short.pbm" } ] })",
         "1:24: documents[1].front: short.pbm: picture is 800 rows high, not 832"},
        {R"({ "documents": [ { "front": "ok.pbm", "colour": 1 } ] })", "1:39: documents[0].colour: unknown member"},
        {R"({ "documents": [ { "front": "missing.pbm" } ] })", "1:20: documents[0].front: missing.pbm: cannot be read"},
        {R"({ "documents": [ 7 ] })", "1:18: documents[0]: a document must be an object"},
        {"{ \"status\": 12,\n  \"info\": { \"0\": 5 } }", "2:13: info.0: must be a string"},
        {R"({ "info": { "1": ")" + long_info + R"(" } })",
         "1:13: info.1: 253 characters; the library's answer holds 252"},
        {"{ \"time\": \"fast\" }", "1:3: time: must be \"real\" or \"simulated\""},
        {"{ \"status\": 12,\n  \"info\": {", "2:12: syntax error while parsing object key"},
        {R"({ "documents": [ { "fault": { "kind": "upload_stops" } } ] })",
         "1:20: documents[0].fault.after_bytes: needs a byte count"},
        {R"({ "fault": "sometimes" })", "1:3: fault: unknown fault \"sometimes\""},
        {"[1]", " not a JSON object"},
        {"{ \"status\": 12,\n  \"counters\": { \"0\": 1e400 } }", "2:22: the number 1e400 is out of range"},
        // The NUL stands between two objects, inside the text (45 characters).
        {std::string("{ \"time\": \"simulated\" }\0{ \"attached\": false }", 45), "1:24: a NUL byte"},
        {"{\"documents\": " + std::string(40, '['), "1:46: nested deeper than 32 levels"},
        // Keys, indices and dots of other paths must not be taken for the
        // member's.
        {R"({ "fault": "stall", "documents": [ {}, {}, { "fault": { "kind": 1 } } ] })",
         "1:46: documents[2].fault: needs a \"kind\" string"},
        {R"({ "info": { "1.x": "a" }, "info.1": 2 })", "1:27: info.1: unknown member"},
    };
    for (const refusal_case& c : cases) {
        const auto file = scenario_file(c.json);
        std::string why;
        EXPECT_FALSE(load_scenario(file, &why).has_value()) << c.json;
        EXPECT_EQ(why.rfind(file.string() + ":" + c.why, 0), 0u) << c.json << "\n gave: " << why;
    }
    std::string why;
    EXPECT_FALSE(load_scenario(dir_ / "no-such-file.json", &why).has_value());
    EXPECT_NE(why.find("no-such-file.json: cannot be read"), std::string::npos) << why;
}

// Nesting no scenario needs is refused at its bracket, however deep, before
// any explanation of a member is looked for.
TEST_F(ScenarioFiles, DeepNestingIsRefusedWhereItGoesTooDeep) {
    const std::string deep = R"({ "documents": [ { "micr": 7, "front": )" + std::string(100'000, '[');
    std::string why;
    EXPECT_FALSE(load_scenario(scenario_file(deep), &why).has_value());
    EXPECT_NE(why.find(":1:" + std::to_string(40 + max_scenario_nesting - 3) + ": nested deeper than 32 levels"),
              std::string::npos)
        << why;
    // As deep as allowed: the member's own problem, with its place.
    std::string nested = "1";
    for (std::size_t level = 4; level <= max_scenario_nesting; ++level) nested = "[" + nested + "]";
    const std::string allowed = R"({ "documents": [ { "micr": 7, "front": )" + nested + " } ] }";
    EXPECT_FALSE(load_scenario(scenario_file(allowed), &why).has_value());
    EXPECT_NE(why.find(":1:20: documents[0].micr: must be a string"), std::string::npos) << why;
}

// Texts up to what the library's 256-byte answer holds are taken; one more
// character is refused (the answer would not fit, and the host would see a
// timeout instead of the text).
TEST_F(ScenarioFiles, TextsUpToTheAnswerRoomAreTaken) {
    EXPECT_EQ(max_info_text, 252u);
    EXPECT_EQ(max_micr_text, 251u);
    const std::string info(max_info_text, 'i');
    const std::string micr(max_micr_text, '1');
    auto s = load_scenario(
        scenario_file(R"({ "info": { "1": ")" + info + R"(" }, "documents": [ { "micr": ")" + micr + R"(" } ] })"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->info[1], info);
    EXPECT_EQ(s->feeder->documents()[0]->micr, micr);
    EXPECT_FALSE(load_scenario(scenario_file(R"({ "info": { "1": ")" + info + R"(i" } })")).has_value());
}

// Documents naming one picture file hold one copy of it, and a change to one
// copy leaves the others as they were.
TEST_F(ScenarioFiles, DocumentsNamingOnePictureShareIt) {
    write_file(dir_ / "scenarios" / "cheque.pbm", p4(pattern(1232, sensor_rows, 3)));
    std::string docs;
    for (int i = 0; i < 200; ++i)
        docs += std::string(i ? "," : "") + R"({ "front": "cheque.pbm", "back": "./cheque.pbm" })";
    auto s = load_scenario(scenario_file(R"({ "documents": [ )" + docs + " ] }"));
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->feeder->documents().size(), 200u);
    for (const document_ref& d : s->feeder->documents()) {
        EXPECT_TRUE(d->front.bits.shares_with(s->feeder->documents()[0]->front.bits));
        EXPECT_TRUE(d->back.bits.shares_with(s->feeder->documents()[0]->front.bits));
    }
    picture changed = s->feeder->documents()[1]->front;
    changed.bits[0] ^= 0xFF;
    EXPECT_FALSE(changed.bits.shares_with(s->feeder->documents()[0]->front.bits));
    EXPECT_NE(changed, s->feeder->documents()[0]->front);
    EXPECT_EQ(s->feeder->documents()[1]->front, s->feeder->documents()[0]->front);
    EXPECT_EQ(s->feeder->documents()[0]->front, pattern(1232, sensor_rows, 3));
}

// Documents that name one side share one blank picture for the other, one
// per width: eight thousand front-only documents of a wide picture hold two
// pictures, not eight thousand.
TEST_F(ScenarioFiles, BlankSidesOfOneWidthShareOnePicture) {
    write_file(dir_ / "scenarios" / "wide.pbm", p4(pattern(2520, sensor_rows, 1)));
    write_file(dir_ / "scenarios" / "narrow.pbm", p4(pattern(16, sensor_rows, 2)));
    std::string docs = R"({ "back": "narrow.pbm" })";
    for (int i = 0; i < 8000; ++i) docs += R"(, { "front": "wide.pbm" })";
    docs += R"(, { "front": "narrow.pbm" })";
    auto s = load_scenario(scenario_file(R"({ "documents": [ )" + docs + " ] }"));
    ASSERT_TRUE(s.has_value());
    const auto& listed = s->feeder->documents();
    ASSERT_EQ(listed.size(), 8002u);
    EXPECT_EQ(listed[1]->back, blank_picture(2520, sensor_rows));
    for (std::size_t i = 2; i <= 8000; ++i) EXPECT_TRUE(listed[i]->back.bits.shares_with(listed[1]->back.bits)) << i;
    EXPECT_EQ(listed[8001]->back, blank_picture(16, sensor_rows));
    EXPECT_TRUE(listed[8001]->back.bits.shares_with(listed[0]->front.bits)) << "one blank for the narrow width";
    EXPECT_FALSE(listed[1]->back.bits.shares_with(listed[0]->front.bits)) << "each width its own";
}

// A scenario whose pictures would take more memory than the limit is
// refused at the picture that goes past it; a picture named again, and a
// blank side of a width already held, cost nothing more.
TEST_F(ScenarioFiles, PicturesBeyondTheMemoryLimitAreRefused) {
    const picture side = pattern(16, sensor_rows, 1);
    const std::size_t bytes = side.bits.size();
    for (const char* name : {"a.pbm", "b.pbm", "c.pbm"}) write_file(dir_ / "scenarios" / name, p4(side));
    const auto file = scenario_file(R"({ "documents": [
        { "front": "a.pbm" }, { "front": "a.pbm" }, { "back": "b.pbm" }, { "front": "c.pbm" } ] })");
    // a.pbm, the blank of its width, b.pbm: three pictures; c.pbm is one more.
    scenario_limits limits{3 * bytes};
    std::string why;
    EXPECT_FALSE(load_scenario(file, &why, limits).has_value());
    EXPECT_EQ(why, file.string() + ":2:76: documents[3].front: the scenario's pictures would need more than " +
                       std::to_string(3 * bytes) +
                       " bytes of memory (each picture file and each blank side of one width is held once)");
    limits.picture_bytes = 4 * bytes;
    EXPECT_TRUE(load_scenario(file, &why, limits).has_value());
    EXPECT_TRUE(load_scenario(file).has_value()) << "far within the built-in limit";
    EXPECT_EQ(max_scenario_picture_bytes, std::size_t{256} << 20);
}

// read_attached looks at nothing but "attached": a bad picture elsewhere in
// the file does not stop enumeration.
TEST_F(ScenarioFiles, ReadAttachedLooksOnlyAtAttached) {
    EXPECT_EQ(read_attached(scenario_file(R"({ "documents": [ { "front": "absent.pbm" } ] })")), true);
    EXPECT_EQ(read_attached(scenario_file(R"({ "attached": false })")), false);
    EXPECT_EQ(read_attached(scenario_file(R"({ "attached": true })")), true);
    EXPECT_EQ(read_attached(scenario_file(R"({ "attached": 0 })")), std::nullopt);
    EXPECT_EQ(read_attached(scenario_file("{ broken")), std::nullopt);
    EXPECT_EQ(read_attached(scenario_file("true")), std::nullopt);
    EXPECT_EQ(read_attached(dir_ / "no-such-file.json"), std::nullopt);
}

TEST(PbmPictures, ReadBothKindsAlike) {
    const picture p = pattern(11, 5, 4);
    EXPECT_EQ(parse_pbm(p4(p)), p);
    EXPECT_EQ(parse_pbm(p1(p)), p);
    // Comments between header fields, digits without spaces, trailing bytes.
    EXPECT_EQ(parse_pbm("P1 # c\n3#w\n 2 # h\n101\n010 trailing"), (picture{3, 2, {0xA0, 0x40}}));
    EXPECT_EQ(parse_pbm("P1\n3 2\n1 0 1\n0 1 0\n"), (picture{3, 2, {0xA0, 0x40}}));
    // P4 padding bits after the last column are cleared; a raster may begin
    // with a whitespace byte.
    EXPECT_EQ(parse_pbm(std::string("P4\n3 2\n\xFF\x20", 9)), (picture{3, 2, {0xE0, 0x20}}));
}

TEST(PbmPictures, RefuseBadData) {
    const char* cases[] = {
        "",
        "P",
        "P2\n1 1\n1",
        "P4",
        "P41 1\n\x80",
        "P4\n0 1\n",
        "P4\n1\n",
        "P4\n1 1",
        "P4\n99999999 1\n\x80",
        "P4\n8193 1\n",
        "P4\n16 2\n\x01\x02\x03",
        "P4\n-1 1\n\x80",
        "P1\n2 2\n1 0 1",
        "P1\n2 1\n1 2",
        "P1\n2 1\n1x",
    };
    for (const char* data : cases) EXPECT_FALSE(parse_pbm(data).has_value()) << data;
    EXPECT_FALSE(read_pbm("/nonexistent/picture.pbm").has_value());
}

int leading_black_rows(const picture& p) {
    int rows = 0;
    for (; rows < p.height; ++rows)
        for (int c = 0; c < p.width; ++c)
            if (!p.black(rows, c)) return rows;
    return rows;
}

double black_share(const picture& p, int from_row) {
    long black = 0;
    for (int r = from_row; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) black += p.black(r, c);
    return static_cast<double>(black) / (static_cast<double>(p.height - from_row) * p.width);
}

// The image writers trim a run of black rows at the top; below it the paper
// carries drawing on the front and little on the back; the MICR line has
// every field a parser looks for.
TEST(DemoCheque, IsADeterministicChequeWithATrimmableBand) {
    const document d = demo_cheque();
    ASSERT_EQ(d.front.height, sensor_rows);
    ASSERT_EQ(d.back.height, sensor_rows);
    EXPECT_EQ(d.front.width, d.back.width);
    EXPECT_GE(d.front.width, 1200);
    EXPECT_LE(d.front.width, max_picture_columns);

    for (const picture* side : {&d.front, &d.back}) {
        int band = leading_black_rows(*side);
        EXPECT_GE(band, 30);
        EXPECT_LE(band, 45);
        EXPECT_GT(black_share(*side, band), 0.002);
    }
    EXPECT_LT(black_share(d.back, 45), black_share(d.front, 45));
    EXPECT_LT(black_share(d.front, 45), 0.2);

    EXPECT_EQ(d.micr_status, "0");
    EXPECT_TRUE(std::regex_match(d.micr, std::regex("D[0-9]+D C[0-9]{9}C [0-9]+D B[0-9]{10}B"))) << d.micr;

    const document again = demo_cheque();
    EXPECT_EQ(again.front, d.front);
    EXPECT_EQ(again.back, d.back);
    EXPECT_EQ(again.micr, d.micr);
}

} // namespace
} // namespace tavrin::virt
