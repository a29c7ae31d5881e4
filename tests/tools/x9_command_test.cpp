// tavrin-scan x9 over the branch batch example: a scanned batch made into a
// cash letter (a misread keyed in, a missing amount added), checked and
// extracted; refused documents, bad profiles and faulty files with their
// exit statuses.
#include "tool_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavrin_scan::testing {
namespace {

constexpr int usage = 2, file_failure = 5, x9_fault = 8;

std::string example(const std::string& name) { return std::string(TAVRIN_EXAMPLES) + "/branch-batch/" + name; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class X9Tool : public ToolTest {
protected:
    // The example batch scanned into `dir`/batch; its JSON Lines.
    std::vector<nlohmann::json> scan_batch() {
        auto run = run_tool({"--virtual", example("scanner.json"), "--json", "scan", "--micr", "--count", "0",
                             "--formats", "g4", "--out", (dir / "batch").string()});
        EXPECT_EQ(run.status, 6) << "one misread: " << run.err;
        return run.objects();
    }

    // The batch as the application hands it on: the misread keyed in (as
    // parse-micr splits the line, with the scanner's status), the missing
    // amount added.
    std::string deposit(std::vector<nlohmann::json> lines) {
        auto keyed = run_tool({"--json", "parse-micr", "C053000196C 7788D0301 B0000020000B"});
        EXPECT_EQ(keyed.status, 0) << keyed.err;
        const auto micr = keyed.objects().at(0)["micr"];
        std::string text;
        for (auto& j : lines) {
            if (j["type"] == "document" && j["micr"]["read"] == false) {
                const auto status = j["micr"]["status"];
                j["micr"] = micr;
                j["micr"]["status"] = status;
            } else if (j["type"] == "document" && j["micr"]["amount"] == "") {
                j["amount"] = 4250;
            }
            text += j.dump() + "\n";
        }
        return text;
    }

    tool_run write(const std::string& manifest, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{
            "x9", "write", "--profile", example("profile.json"), "--out", (dir / "deposit.x9").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args, manifest);
    }
};

// Fault: a document lost or changed on the way into the file, an image not
// the scan's own bytes, a keyed-in item with a good-read indicator.
TEST_F(X9Tool, BatchBecomesAValidCashLetterAndComesBackOut) {
    const auto lines = scan_batch();
    auto w = write(deposit(lines), {"--skip-invalid"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    EXPECT_NE(w.out.find("wrote"), std::string::npos);

    auto c = run_tool({"--json", "x9", "check", (dir / "deposit.x9").string()});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    const auto report = c.objects().at(0);
    EXPECT_EQ(report["valid"], true);
    EXPECT_EQ(report["errors"], 0);
    EXPECT_EQ(report["warnings"], 0) << report.dump();
    EXPECT_EQ(report["items"], 5);
    EXPECT_EQ(report["images"], 10);
    EXPECT_EQ(report["total_cents"], 12500 + 4999 + 20000 + 4250 + 150000);

    // Links planted at the names a predictable temporary would take reach no other file.
    const auto victim = dir / "victim";
    { std::ofstream(victim) << "keep"; }
    std::filesystem::create_directories(dir / "out");
    for (const char* planted : {"item000001A.tif.part", "items.jsonl.part"})
        std::filesystem::create_symlink(victim, dir / "out" / planted);

    auto x = run_tool({"--json", "x9", "extract", (dir / "deposit.x9").string(), "--out", (dir / "out").string()});
    ASSERT_EQ(x.status, 0) << x.err;
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    const auto items = x.objects();
    ASSERT_EQ(items.size(), 5u);
    const struct {
        const char* routing;
        const char* on_us;
        const char* aux;
        int amount;
        int micr_valid;
    } expected[] = {{"021000021", "12345678/", "004101", 12500, 1},
                    {"011000015", "4455/1234", "", 4999, 1},
                    {"053000196", "7788/0301", "", 20000, 3},
                    {"121000358", "99001122/", "000777", 4250, 1},
                    {"026009593", "31415/9265", "", 150000, 1}};
    std::size_t document = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]["routing"], expected[i].routing);
        EXPECT_EQ(items[i]["on_us"], expected[i].on_us);
        EXPECT_EQ(items[i]["aux_on_us"], expected[i].aux);
        EXPECT_EQ(items[i]["amount_cents"], expected[i].amount);
        EXPECT_EQ(items[i]["micr_valid"], expected[i].micr_valid);
        while (lines[document]["type"] != "document") ++document;
        for (const auto& f : lines[document]["files"]) {
            const std::string side = f["side"];
            EXPECT_EQ(slurp(items[i][side].get<std::string>()), slurp(f["path"].get<std::string>())) << side;
        }
        ++document;
    }
    EXPECT_EQ(slurp(dir / "out" / "items.jsonl").size(), x.out.size());
}

// Fault: a refused document written anyway, or a partial file left behind.
TEST_F(X9Tool, RefusedDocumentsStopTheWriteUnlessSkipped) {
    std::string raw;
    for (const auto& j : scan_batch()) raw += j.dump() + "\n";
    auto refused = write(raw);
    EXPECT_EQ(refused.status, x9_fault);
    EXPECT_NE(refused.err.find("W000003 (line 3): MICR line misread and no fields keyed in"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("W000004 (line 4): no amount"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "deposit.x9"));

    auto skipped = write(raw, {"--skip-invalid"});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("skipped document W000003"), std::string::npos);
    auto c = run_tool({"--json", "x9", "check", (dir / "deposit.x9").string()});
    EXPECT_EQ(c.objects().at(0)["items"], 3);

    // The demo cheque's routing number fails its check digit.
    auto demo = run_tool({"--virtual", "builtin", "--json", "scan", "--micr", "--out", (dir / "demo").string()});
    ASSERT_EQ(demo.status, 0) << demo.err;
    auto w = write(demo.out);
    EXPECT_EQ(w.status, x9_fault);
    EXPECT_NE(w.err.find("routing number 123456789 fails the check digit (expected 0)"), std::string::npos) << w.err;
}

// Fault: a bad profile or manifest taken silently, or named vaguely.
TEST_F(X9Tool, BadProfilesAndManifestsAreNamed) {
    std::ofstream(dir / "misspelt.json") << R"({"destination_routing": "987654320", "destination_name": "X",
        "origin_routing": "123456780", "origin_name": "Y", "item_per_bundle": 5})";
    auto run =
        run_tool({"x9", "write", "--profile", (dir / "misspelt.json").string(), "--out", (dir / "o.x9").string()}, "");
    EXPECT_EQ(run.status, usage);
    EXPECT_NE(run.err.find("misspelt.json: item_per_bundle: unknown member"), std::string::npos) << run.err;

    run = run_tool({"x9", "write", "--profile", (dir / "none.json").string(), "--out", (dir / "o.x9").string()}, "");
    EXPECT_EQ(run.status, file_failure);

    run = write("{\"type\": \"document\"\n");
    EXPECT_EQ(run.status, usage);
    EXPECT_NE(run.err.find("standard input:1: not JSON"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "deposit.x9"));
}

// Fault: a faulty file passed as valid, or one unreadable file hiding the
// others' results.
TEST_F(X9Tool, CheckReportsFaultsWithTheirRecords) {
    auto w = write(deposit(scan_batch()));
    ASSERT_EQ(w.status, 0) << w.err;
    std::string bytes = slurp(dir / "deposit.x9");
    // The first item's amount (record 4, positions 48-57) changed: 70, 90, 99 no longer balance.
    const std::size_t record4 = 3 * (4 + 80) + 4;
    bytes.replace(record4 + 47, 10, std::string("\xF0\xF0\xF0\xF0\xF0\xF1\xF2\xF5\xF0\xF1", 10));
    std::ofstream(dir / "bad.x9", std::ios::binary) << bytes;

    auto c = run_tool({"x9", "check", (dir / "deposit.x9").string(), (dir / "bad.x9").string()});
    EXPECT_EQ(c.status, x9_fault) << c.out;
    EXPECT_NE(c.out.find("deposit.x9: valid (0 errors, 0 warnings)"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("bad.x9: INVALID (4 errors"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("f3 Bundle Total Amount: says 191749, but its items' amounts add up to 191750"),
              std::string::npos)
        << c.out;

    auto j = run_tool({"--json", "x9", "check", (dir / "bad.x9").string(), (dir / "missing.x9").string()});
    EXPECT_EQ(j.status, file_failure);
    const auto objects = j.objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["valid"], false);
    // 01 10 20, eight records for each of five items (25, 26, and 50, 52 and
    // the image view analysis 54 of each view), then the 70.
    EXPECT_EQ(objects[0]["findings"][0]["record"], 44);
    EXPECT_EQ(objects[0]["findings"][0]["field"], "f3 Bundle Total Amount");
    EXPECT_NE(j.err.find("missing.x9"), std::string::npos);
}

} // namespace
} // namespace tavrin_scan::testing
