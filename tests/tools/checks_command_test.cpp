// tavrin-scan's item checks as users run them: scan --checks on the demo
// cheque and on a cheque with a defect, duplicates within a run and against
// a manifest or a folder of earlier documents, and check on TIFF files.
#include "tool_fixture.h"

#include <fstream>
#include <iterator>

namespace tavrin_scan::testing {
namespace {

constexpr int usage = 2, file = 5, checks_failed = 9;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string demo_scenario() { return std::string(TAVRIN_PACKAGING_DATA) + "/demo_simulated.json"; }
std::string held_picture(const std::string& name) { return std::string(TAVRIN_CHECKS_DATA) + "/" + name; }

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A held side as the sensor sees it: the scanner's black band of 40 rows
// above the picture the files show.
void sensor_picture(const std::string& held, const fs::path& to) {
    const auto b = bytes_of(held_picture(held));
    // The held pictures' header: "P4\n# comment\nW H\n".
    std::size_t at = 0;
    for (int lines = 0; lines < 3; ++at)
        if (b[at] == '\n') ++lines;
    const std::string header(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
    const int width = std::stoi(header.substr(header.rfind('\n', header.size() - 2) + 1));
    const std::size_t row = static_cast<std::size_t>((width + 7) / 8);
    std::string out = "P4\n" + std::to_string(width) + " 832\n";
    out.append(row * 40, static_cast<char>(0xFF));
    out.append(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    std::ofstream(to, std::ios::binary) << out;
}

class ChecksTool : public ToolTest {
protected:
    std::vector<nlohmann::json> documents(const tool_run& run) {
        std::vector<nlohmann::json> d;
        for (const auto& o : run.objects())
            if (o["type"] == "document") d.push_back(o);
        return d;
    }
};

// Catches the demo cheque failing an image test, a check missing from the
// JSON, and a repeat within the run going unnoticed.
TEST_F(ChecksTool, TheDemoChequePassesItsImageTestsAndItsRepeatIsFound) {
    const auto run = run_tool(
        {"--virtual", demo_scenario(), "--json", "scan", "--micr", "--checks", "-n", "2", "--out", dir.string()});
    EXPECT_EQ(run.status, checks_failed) << run.err;
    const auto docs = documents(run);
    ASSERT_EQ(docs.size(), 2u) << run.out;
    for (const char* side : {"front", "back"}) {
        const auto& tests = docs[0]["checks"][side];
        ASSERT_EQ(tests.size(), 13u) << tests;
        for (const auto& [name, t] : tests.items())
            EXPECT_EQ(t["result"], name == "folded_corners" ? "not_tested" : "pass") << side << " " << name << t;
        EXPECT_EQ(tests["too_light"]["limit"], side == std::string("front") ? 0.009 : 0.002);
    }
    // The demo's routing number fails its check digit, beside the split.
    const auto& routing = docs[0]["checks"]["routing"];
    EXPECT_EQ(routing["result"], "fail");
    EXPECT_EQ(routing["check_digit"], "invalid");
    EXPECT_EQ(routing["expected_digit"], 0);
    EXPECT_EQ(routing["prefix_assigned"], true);
    EXPECT_EQ(docs[0]["micr"]["routing"], "123456789");
    EXPECT_EQ(docs[0]["checks"]["duplicate"]["result"], "pass");
    EXPECT_EQ(docs[0]["checks"]["duplicate"]["key"], "123456789/12345678/1234");
    EXPECT_EQ(docs[0]["checks"]["duplicate"]["fingerprint"]["front"].get<std::string>().size(), 128u);
    const auto& second = docs[1]["checks"]["duplicate"];
    EXPECT_EQ(second["result"], "fail");
    ASSERT_EQ(second["matches"].size(), 1u);
    EXPECT_EQ(second["matches"][0]["name"], "W000001");
    EXPECT_EQ(second["matches"][0]["by"], "key");
    EXPECT_EQ(run.objects().back()["checks_failed"], 2);

    const auto text = run_tool({"--virtual", demo_scenario(), "scan", "--micr", "--checks", "--out", dir.string()});
    EXPECT_TRUE(contains(text.out, "  check failed  routing 123456789: check digit invalid (expected 0)")) << text.out;
    // The folder's earlier documents are not history unless named.
    EXPECT_FALSE(contains(text.out, "duplicate")) << text.out;
}

// Catches a defect that the scan's checks miss, and a check that needs the
// TIFF files when only previews are written.
TEST_F(ChecksTool, AStreakedSideFailsItsTestInTheScan) {
    sensor_picture("streak_front.pbm", dir / "front.pbm");
    sensor_picture("good_a_back.pbm", dir / "back.pbm");
    std::ofstream(dir / "scanner.json")
        << R"({"time": "simulated", "documents": [{"front": "front.pbm", "back": "back.pbm"}]})";
    const auto out = dir / "out";
    const auto run = run_tool({"--virtual", (dir / "scanner.json").string(), "--json", "scan", "--checks", "--formats",
                               "bmp", "--out", out.string()});
    EXPECT_EQ(run.status, checks_failed) << run.err;
    const auto docs = documents(run);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["checks"]["front"]["streaks"]["result"], "fail");
    EXPECT_EQ(docs[0]["checks"]["back"]["streaks"]["result"], "pass");
    EXPECT_EQ(docs[0]["checks"]["routing"]["result"], "not_tested");
    // The record 54 codes an X9 file carries for the views.
    EXPECT_EQ(docs[0]["checks"]["record54"]["front"]["streaks_or_bands"], 1);
    EXPECT_EQ(docs[0]["checks"]["record54"]["front"]["global_quality"], 1);
    EXPECT_EQ(docs[0]["checks"]["record54"]["back"]["global_quality"], 2);
    EXPECT_EQ(names_in(out), (std::set<std::string>{"W000001A.bmp", "W000001B.bmp"})) << "the G4 copy is gone";

    // No room for the G4 copy: a file failure, and the document written is still reported.
    const auto no_room = run_tool({"--virtual", (dir / "scanner.json").string(), "--json", "scan", "--checks",
                                   "--formats", "bmp", "--out", (dir / "no-room").string()},
                                  "", {"TMPDIR=" + (dir / "missing").string()});
    EXPECT_EQ(no_room.status, file) << no_room.err;
    EXPECT_TRUE(contains(no_room.err, "temporary folder for the checks")) << no_room.err;
    ASSERT_EQ(documents(no_room).size(), 1u) << no_room.out;
    EXPECT_EQ(documents(no_room)[0]["files"].size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "no-room" / "W000001A.bmp"));

    const auto text =
        run_tool({"--virtual", (dir / "scanner.json").string(), "scan", "--checks", "--out", (dir / "again").string()});
    EXPECT_TRUE(contains(text.out, "  check failed  front streaks: 0.02 inches, above the maximum 0.01")) << text.out;
}

// Catches earlier documents that are never compared: a manifest gives keys
// and fingerprints, a folder of files gives fingerprints.
TEST_F(ChecksTool, RepeatsOfEarlierDocumentsAreFlagged) {
    const auto first = run_tool(
        {"--virtual", demo_scenario(), "--json", "scan", "--micr", "--checks", "--out", (dir / "first").string()});
    std::ofstream(dir / "manifest.jsonl") << first.out;

    const auto by_manifest = run_tool({"--virtual", demo_scenario(), "--json", "scan", "--checks", "--history",
                                       (dir / "manifest.jsonl").string(), "--out", (dir / "second").string()});
    EXPECT_EQ(by_manifest.status, checks_failed) << by_manifest.err;
    auto matches = documents(by_manifest).at(0)["checks"]["duplicate"]["matches"];
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0]["by"], "fingerprint") << "no MICR line this time, so no key";
    EXPECT_EQ(matches[0]["name"], "W000001");
    EXPECT_LE(matches[0]["distance"].get<int>(), 24);

    const auto by_folder = run_tool({"--virtual", demo_scenario(), "--json", "scan", "--micr", "--checks", "--history",
                                     (dir / "first").string(), "--out", (dir / "third").string()});
    matches = documents(by_folder).at(0)["checks"]["duplicate"]["matches"];
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0]["name"], "W000001");

    std::ofstream(dir / "bad.jsonl") << first.out << "not json\n";
    const auto bad = run_tool({"--virtual", demo_scenario(), "scan", "--checks", "--history",
                               (dir / "bad.jsonl").string(), "--out", (dir / "fourth").string()});
    EXPECT_EQ(bad.status, usage);
    EXPECT_TRUE(contains(bad.err, "bad.jsonl:3: not a JSON object")) << bad.err;
    EXPECT_FALSE(fs::exists(dir / "fourth" / "W000001A.tif")) << "nothing scanned with a bad history";
}

TEST_F(ChecksTool, CheckReportsConformanceAndNamesTheFault) {
    ASSERT_EQ(run_tool({"--virtual", demo_scenario(), "scan", "--out", dir.string()}).status, 0);
    const auto front = dir / "W000001A.tif";
    const auto good = run_tool({"check", front.string(), (dir / "W000001B.tif").string()});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_TRUE(contains(good.out, front.string() + ": conforms, every image test passed")) << good.out;

    // The Compression and PhotometricInterpretation entries swapped.
    auto b = bytes_of(front);
    const std::size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::size_t>(b[7]) << 24;
    std::size_t compression = 0, photometric = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(b[ifd] | b[ifd + 1] << 8); ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if ((b[at] | b[at + 1] << 8) == 259) compression = at;
        if ((b[at] | b[at + 1] << 8) == 262) photometric = at;
    }
    for (std::size_t i = 0; i < 12; ++i) std::swap(b[compression + i], b[photometric + i]);
    write_bytes(dir / "order.tif", b);
    const auto order = run_tool({"--json", "check", (dir / "order.tif").string()});
    EXPECT_EQ(order.status, checks_failed);
    const auto j = order.objects().at(0);
    EXPECT_EQ(j["conformance"]["conforms"], false);
    EXPECT_EQ(j["conformance"]["findings"][0]["problem"], "tag_order");
    EXPECT_EQ(j["conformance"]["findings"][0]["tag"], 259);
    EXPECT_EQ(j["conformance"]["findings"][0]["offset"], photometric);

    // The same picture as a big-endian file.
    ASSERT_EQ(std::system(("tiffcp -B -c g4 " + front.string() + " " + (dir / "big.tif").string()).c_str()), 0);
    const auto big = run_tool({"check", (dir / "big.tif").string()});
    EXPECT_EQ(big.status, checks_failed);
    EXPECT_TRUE(contains(big.out, "byte order is big-endian (MM at byte 0)")) << big.out;

    const auto missing = run_tool({"check", (dir / "none.tif").string()});
    EXPECT_EQ(missing.status, file);
    EXPECT_TRUE(contains(missing.err, "none.tif")) << missing.err;
}

TEST_F(ChecksTool, LimitsFromAFile) {
    std::ofstream(dir / "strict.json") << R"({"too_light": {"front": 0.5}})";
    std::ofstream(dir / "typo.json") << R"({"too_lite": 0.5})";
    ASSERT_EQ(run_tool({"--virtual", demo_scenario(), "scan", "--out", dir.string()}).status, 0);
    const auto strict =
        run_tool({"check", "--limits", (dir / "strict.json").string(), (dir / "W000001A.tif").string()});
    EXPECT_EQ(strict.status, checks_failed);
    EXPECT_TRUE(contains(strict.out, "front too_light:")) << strict.out;
    const auto typo = run_tool({"check", "--limits", (dir / "typo.json").string(), (dir / "W000001A.tif").string()});
    EXPECT_EQ(typo.status, usage);
    EXPECT_TRUE(contains(typo.err, "too_lite: unknown member")) << typo.err;
    const auto limits = run_tool({"--json", "check", "--print-limits", "--limits", (dir / "strict.json").string()});
    ASSERT_EQ(limits.status, 0);
    EXPECT_EQ(limits.objects().at(0)["limits"]["too_light"]["front"], 0.5);
    EXPECT_EQ(limits.objects().at(0)["limits"]["too_light"]["back"], 0.002);
    const auto needs = run_tool({"--virtual", demo_scenario(), "scan", "--limits", (dir / "strict.json").string()});
    EXPECT_EQ(needs.status, usage);
    EXPECT_TRUE(contains(run_tool({"--help"}).out, "9    an item check failed"));
}

// The image view analysis records (54) of a cash letter file, in order:
// each one's 80 characters as digits and blanks, whatever the encoding.
std::vector<std::string> analysis_records(const fs::path& letter) {
    const auto b = bytes_of(letter);
    std::vector<std::string> found;
    for (std::size_t at = 0; at + 4 <= b.size();) {
        const std::size_t length = static_cast<std::size_t>(b[at]) << 24 | static_cast<std::size_t>(b[at + 1]) << 16 |
                                   static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
        at += 4;
        std::string text;
        for (std::size_t i = 0; i < std::min<std::size_t>(length, 80) && at + i < b.size(); ++i) {
            const unsigned char c = b[at + i];
            text += c >= 0xF0 && c <= 0xF9 ? static_cast<char>('0' + (c - 0xF0))
                    : c == 0x40            ? ' '
                                           : static_cast<char>(c);
        }
        if (text.rfind("54", 0) == 0) found.push_back(text);
        at += length;
    }
    return found;
}

// Catches an analysis record that disagrees with the checks, one missing
// after a view, and a file the X9 checker rejects for them.
TEST_F(ChecksTool, CashLettersCarryEachViewsAnalysis) {
    sensor_picture("streak_front.pbm", dir / "streak.pbm");
    sensor_picture("good_a_front.pbm", dir / "front.pbm");
    sensor_picture("good_a_back.pbm", dir / "back.pbm");
    std::ofstream(dir / "scanner.json") << R"({"time": "simulated", "documents": [
        {"micr": "D001234D C021000021C 12345678D B0000012500B", "front": "streak.pbm", "back": "back.pbm"},
        {"micr": "D001235D C021000021C 12345678D B0000004999B", "front": "front.pbm", "back": "back.pbm"}]})";
    const std::string profile = std::string(TAVRIN_EXAMPLES) + "/branch-batch/profile.json";
    const auto checked = run_tool({"--virtual", (dir / "scanner.json").string(), "--json", "scan", "--micr", "--checks",
                                   "-n", "2", "--formats", "g4", "--out", (dir / "checked").string()});
    ASSERT_EQ(checked.status, checks_failed) << checked.err;
    const auto plain = run_tool({"--virtual", (dir / "scanner.json").string(), "--json", "scan", "--micr", "-n", "2",
                                 "--formats", "g4", "--out", (dir / "plain").string()});
    ASSERT_EQ(plain.status, 0) << plain.err;

    const auto from_checks = dir / "checked.x9";
    const auto w = run_tool({"x9", "write", "--profile", profile, "--out", from_checks.string()}, checked.out);
    ASSERT_EQ(w.status, 0) << w.err;
    const auto c = run_tool({"x9", "check", from_checks.string()});
    EXPECT_EQ(c.status, 0) << c.out;
    const auto records = analysis_records(from_checks);
    ASSERT_EQ(records.size(), 4u) << "one after each of the four views";
    // Fields 2 to 10: quality 1, usability not tested, the bank's own test
    // (spot noise) run and clean, streaks 1; the other views all clean.
    EXPECT_EQ(records[0].substr(2, 1), "1") << records[0];
    EXPECT_EQ(records[0].substr(9, 1), "1") << records[0];
    EXPECT_EQ(records[0].substr(2, 9), "102222212") << records[0];
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].substr(2, 9), "202222222") << records[i];

    // Scanned without --checks: the records are worked out from the files, alike.
    const auto from_files = dir / "plain.x9";
    ASSERT_EQ(run_tool({"x9", "write", "--profile", profile, "--out", from_files.string()}, plain.out).status, 0);
    EXPECT_EQ(analysis_records(from_files), records);
    ASSERT_EQ(
        run_tool({"x9", "write", "--profile", profile, "--no-analysis", "--out", (dir / "none.x9").string()}, plain.out)
            .status,
        0);
    EXPECT_TRUE(analysis_records(dir / "none.x9").empty());

    // A manifest's codes that no record can hold refuse their document.
    auto lines = checked.objects();
    lines[0]["checks"]["record54"]["front"]["partial_image"] = 7;
    std::string bad;
    for (const auto& j : lines) bad += j.dump() + "\n";
    const auto refused = run_tool({"x9", "write", "--profile", profile, "--out", (dir / "bad.x9").string()}, bad);
    EXPECT_EQ(refused.status, 8);
    EXPECT_TRUE(contains(refused.err, "checks.record54.front.partial_image: must be 0, 1 or 2")) << refused.err;
}

} // namespace
} // namespace tavrin_scan::testing
