// tavrin-scan as users run it: scans and batches on scenario files, the
// output for people and as JSON, numbering, errors and their exit statuses.
#include "tool_fixture.h"

#include "bmp_readback.h"
#include "tiff_readback.h"

#include <fstream>
#include <regex>

namespace tavrin_scan::testing {
namespace {

constexpr int usage = 2, no_scanner = 3, device = 4, file = 5, misread = 6, feeder_empty = 7;

// The scanner fetches whole 64-byte packets of 104-byte columns, so a
// picture of 301 columns comes back as 300.
constexpr int captured_301 = 300;

using tavrin::testing::read_bmp;
using tavrin::testing::read_tiff;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fault: a file too many or missing, a wrong size reported, a wrong field.
TEST_F(ToolTest, OneScanWritesTheRequestedFilesAndPrintsTheFields) {
    auto run = run_tool({"--virtual", scenario("one_document.json"), "scan", "--micr", "--out", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing on standard error when it is no terminal";
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"W000001A.bmp", "W000001B.bmp", "W000001A.tif", "W000001B.tif"}));

    for (const char* side : {"A", "B"}) {
        const fs::path bmp = dir / (std::string("W000001") + side + ".bmp");
        const auto b = read_bmp(bmp);
        EXPECT_EQ(b.width(), captured_301 / 4);
        EXPECT_EQ(fs::file_size(bmp), b.expected_size());
        const fs::path tif = dir / (std::string("W000001") + side + ".tif");
        const auto t = read_tiff(tif);
        EXPECT_EQ(t.width, static_cast<std::uint32_t>(captured_301));
        EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
        // The line for people names the file with its size and pixel size.
        const std::regex row(std::regex_replace(tif.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             R"( +(\d+) bytes +(\d+) x (\d+) pixels)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, row)) << run.out;
        EXPECT_EQ(std::stoull(m[1]), fs::file_size(tif));
        EXPECT_EQ(std::stoul(m[2]), t.width);
        EXPECT_EQ(std::stoul(m[3]), t.height);
    }
    for (const char* line : {"MICR line     C123456789C 12345678D 1234", "routing       123456789",
                             "account        12345678", "check number  1234", "bank          5678",
                             "check digit INVALID, expected 0", "1 document scanned, 0 misreads, 4 files"})
        EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
}

// Fault: JSON that disagrees with the files or the fields, or is no JSON.
TEST_F(ToolTest, JsonHoldsTheSameValues) {
    auto run = run_tool({"--virtual", scenario("one_document.json"), "--json", "scan", "--micr", "--formats",
                         "raw,bmp,tiff", "--out", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = run.objects();
    ASSERT_EQ(objects.size(), 2u) << run.out;
    const auto& d = objects[0];
    EXPECT_EQ(d["type"], "document");
    EXPECT_EQ(d["number"], "000001");
    EXPECT_EQ(d["name"], "W000001");
    EXPECT_EQ(d["columns"], captured_301);
    const auto& m = d["micr"];
    EXPECT_EQ(m["status"], "0");
    EXPECT_EQ(m["read"], true);
    EXPECT_EQ(m["line"], "C123456789C 12345678D 1234");
    EXPECT_EQ(m["routing"], "123456789");
    EXPECT_EQ(m["routing_check"], "invalid");
    EXPECT_EQ(m["account"], " 12345678");
    EXPECT_EQ(m["check_number"], "1234");
    EXPECT_EQ(m["bank"], "5678");
    EXPECT_EQ(m["aux_onus"], "");
    EXPECT_EQ(m["amount"], "");
    EXPECT_EQ(m["check_type"], 1);

    ASSERT_EQ(d["files"].size(), 6u);
    std::set<std::string> paths;
    for (const auto& f : d["files"]) {
        const fs::path p = f["path"].get<std::string>();
        paths.insert(p.filename().string());
        EXPECT_EQ(f["bytes"].get<std::uintmax_t>(), fs::file_size(p)) << p;
        if (f["format"] == "bmp") {
            EXPECT_EQ(f["width"], read_bmp(p).width());
            EXPECT_EQ(f["height"], read_bmp(p).height());
        } else if (f["format"] == "tiff") {
            const auto t = read_tiff(p);
            EXPECT_EQ(f["width"], t.width);
            EXPECT_EQ(f["height"], t.height);
            EXPECT_EQ(t.compression, COMPRESSION_NONE);
        } else {
            EXPECT_EQ(f["format"], "raw");
            EXPECT_EQ(f["width"], captured_301);
            EXPECT_EQ(f["height"], 832);
        }
    }
    EXPECT_EQ(paths, names_in(dir));
    EXPECT_EQ(objects[1]["type"], "summary");
    EXPECT_EQ(objects[1]["documents"], 1);
    EXPECT_EQ(objects[1]["files_written"], 6);
    EXPECT_EQ(objects[1]["files"], 6) << "the older name stays for scripts that read it";
    EXPECT_EQ(objects[1]["end"], "count");
}

// Fault: a misread stopping the batch, its images not written, a silent 0.
TEST_F(ToolTest, BatchOfThreeWithOneMisread) {
    auto run = run_tool({"--virtual", scenario("three_documents.json"), "--json", "scan", "--micr", "--count", "3",
                         "--sides", "1", "--formats", "bmp", "--out", dir.string()});
    EXPECT_EQ(run.status, misread);
    const auto objects = run.objects();
    ASSERT_EQ(objects.size(), 4u) << run.out;
    EXPECT_EQ(objects[0]["micr"]["routing"], "011000015");
    EXPECT_EQ(objects[1]["micr"]["read"], false);
    EXPECT_EQ(objects[1]["micr"]["status"], "1");
    EXPECT_FALSE(objects[1]["micr"].contains("routing"));
    EXPECT_EQ(objects[2]["micr"]["aux_onus"], "001234");
    EXPECT_EQ(objects[2]["micr"]["amount"], "0000012500");
    EXPECT_EQ(objects[3]["misreads"], 1);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"W000001A.bmp", "W000002A.bmp", "W000003A.bmp"}));
    EXPECT_TRUE(contains(run.err, "W000002")) << run.err;
    EXPECT_TRUE(contains(run.err, "misread (status '1')")) << run.err;
}

// Fault: --count 0 not stopping at the empty feeder, or a short feeder
// reported as success.
TEST_F(ToolTest, CountZeroAndCountBeyondTheFeeder) {
    struct row {
        std::string count;
        int status;
        std::string message;
    };
    for (const row& r : {row{"0", 0, ""}, row{"5", feeder_empty, "the feeder ran out after 2 of 5 documents"}}) {
        const fs::path out = dir / ("count" + r.count);
        auto run = run_tool({"--virtual", scenario("two_good_documents.json"), "--json", "scan", "--micr", "--count",
                             r.count, "--out", out.string()});
        EXPECT_EQ(run.status, r.status) << r.count << ": " << run.err;
        const auto objects = run.objects();
        ASSERT_EQ(objects.size(), 3u) << run.out;
        EXPECT_EQ(objects[1]["micr"]["epc"], "5");
        EXPECT_EQ(objects[2]["documents"], 2);
        EXPECT_EQ(objects[2]["end"], "feeder_empty");
        EXPECT_EQ(names_in(out).size(), 8u);
        if (!r.message.empty()) {
            EXPECT_TRUE(contains(run.err, r.message)) << run.err;
        }
    }
    // The empty feeder means the same to every command that takes a document.
    const fs::path out = dir / "empty";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"scan", "--out", out.string()},
                                                    {"scan", "--micr", "--out", out.string()},
                                                    {"micr"}}) {
        std::vector<std::string> args{"--virtual", scenario("empty_feeder.json")};
        args.insert(args.end(), command.begin(), command.end());
        auto run = run_tool(args);
        EXPECT_EQ(run.status, feeder_empty) << command[0] << " " << command.size();
        EXPECT_TRUE(contains(run.err, "tavrin-scan: no document in the feeder\n")) << run.err;
        EXPECT_TRUE(names_in(out).empty());
    }
}

// Fault: a combination that would lose or clobber files let through, or
// refused with another status than usage.
TEST_F(ToolTest, RefusedOptionCombinations) {
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string long_text(81, 'X');
    const std::vector<row> rows{
        {{"scan", "--formats", "bmp,tiff,g4"}, "tiff and g4 are both written as NAME.tif"},
        {{"scan", "--print", "PAID"}, "--print requires --micr"},
        {{"scan", "--print-time"}, "--print-time requires --micr"},
        {{"scan", "--micr", "--print", "PAID", "--print-time"}, "excludes"},
        {{"scan", "--micr", "--print", long_text}, "at most 80"},
        {{"print", long_text}, "at most 80"},
        {{"scan", "--sides", "3"}, "--sides"},
        {{"scan", "--formats", "jpeg"}, "jpeg"},
        {{"scan", "--count", "-1"}, "--count"},
        {{"scan", "--name", "../W"}, "must not contain '/'"},
        {{"--json", "--quiet", "info"}, "excludes"},
        {{"frobnicate"}, "frobnicate"},
        {{}, "subcommand"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args{"--virtual", scenario("one_document.json")};
        args.insert(args.end(), r.args.begin(), r.args.end());
        if (!r.args.empty() && r.args[0] == "scan") args.insert(args.end(), {"--out", (dir / "out").string()});
        auto run = run_tool(args);
        EXPECT_EQ(run.status, usage) << r.message << ": " << run.err;
        EXPECT_TRUE(contains(run.err, r.message)) << r.message << ": " << run.err;
        EXPECT_EQ(run.out, "") << r.message;
    }
    auto run = run_tool({"--virtual", (dir / "missing.json").string(), "info"});
    EXPECT_EQ(run.status, usage);
    EXPECT_TRUE(contains(run.err, "no scenario file")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "a refused scan makes no folder";
}

// Fault: no scanner reported as success, or as another kind of failure.
TEST_F(ToolTest, NoScannerGivesItsStatusAndMessage) {
    for (const std::vector<std::string>& command : {std::vector<std::string>{"info"},
                                                    {"status"},
                                                    {"micr"},
                                                    {"reset"},
                                                    {"print", "X"},
                                                    {"scan", "--out", dir.string()}}) {
        std::vector<std::string> args{"--virtual", scenario("detached.json")};
        args.insert(args.end(), command.begin(), command.end());
        auto run = run_tool(args);
        EXPECT_EQ(run.status, no_scanner) << command[0];
        EXPECT_TRUE(contains(run.err, "tavrin-scan: no scanner found on the virtual scanner of")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    }
}

// Fault: a scenario file refused for a misspelt member shown only as "no
// scanner": the library's line names the file, the place and the reason.
TEST_F(ToolTest, ARefusedScenarioFileSaysWhy) {
    const fs::path misspelt = dir / "misspelt.json";
    std::ofstream(misspelt) << "{\n  \"documnets\": []\n}\n";
    auto run = run_tool({"--virtual", misspelt.string(), "info"});
    EXPECT_EQ(run.status, no_scanner);
    EXPECT_TRUE(
        contains(run.err, "tavrin: scenario: refused: " + misspelt.string() + ":2:3: documnets: unknown member"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "tavrin-scan: no scanner found")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// Fault: a device failure passed over, or reported without the step and code.
TEST_F(ToolTest, DeviceFailuresNameTheStepAndTheCode) {
    auto run = run_tool(
        {"--virtual", scenario("scan_faults.json"), "--json", "scan", "--micr", "--count", "0", "--out", dir.string()});
    EXPECT_EQ(run.status, device);
    EXPECT_TRUE(contains(run.err, "scan with MICR failed: Scanner_Cmd(6) returned 0: scan answer code")) << run.err;
    const auto objects = run.objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1]["end"], "error");
    EXPECT_EQ(objects[1]["documents"], 1);
    EXPECT_EQ(names_in(dir).size(), 4u) << "the good document before it is kept";

    run = run_tool({"--virtual", scenario("bad_scan_answer.json"), "scan", "--out", dir.string()});
    EXPECT_EQ(run.status, device);
    EXPECT_TRUE(contains(run.err, "scan failed: Scanner_Cmd(4) returned 0: no valid scan answer")) << run.err;
}

// Fault: a folder that cannot take files found out only after a cheque went
// through, or reported without the reason; a half-done document left behind.
TEST_F(ToolTest, AnUnwritableOutFolder) {
    std::ofstream(dir / "plain-file") << "x";
    struct row {
        fs::path out;
        std::string message;
    };
    for (const row& r :
         {row{dir / "plain-file" / "images", "Not a directory"}, row{dir / "plain-file", "not a folder"}}) {
        auto run = run_tool({"--virtual", scenario("one_document.json"), "scan", "--out", r.out.string()});
        EXPECT_EQ(run.status, file);
        EXPECT_TRUE(contains(run.err, r.out.string() + ": " + r.message)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    if (::geteuid() != 0) { // the superuser writes anywhere
        fs::create_directory(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        auto run = run_tool({"--virtual", scenario("one_document.json"), "scan", "--out", (dir / "locked").string()});
        EXPECT_EQ(run.status, file);
        EXPECT_TRUE(contains(run.err, "Permission denied")) << run.err;
    }
    // A folder whose names outgrow the library's 255 characters fails before
    // a cheque goes through, and leaves nothing, not even a temporary file.
    fs::path deep = dir;
    while (deep.string().size() < 240) deep /= std::string(40, 'd');
    auto run = run_tool({"--virtual", scenario("one_document.json"), "scan", "--out", deep.string()});
    EXPECT_EQ(run.status, file);
    EXPECT_TRUE(contains(run.err, "too long")) << run.err;
    EXPECT_EQ(run.out, "") << "no document scanned";
    EXPECT_TRUE(names_in(deep).empty());
}

// Fault: an existing file overwritten, or numbering that restarts at 1.
TEST_F(ToolTest, NumberingGoesPastExistingFiles) {
    std::ofstream(dir / "W000001A.bmp") << "earlier";
    std::ofstream(dir / "W000007B.tif") << "earlier";
    std::ofstream(dir / "W000099.txt") << "not a document";
    std::ofstream(dir / "X000050A.bmp") << "another prefix";
    auto run = run_tool(
        {"--virtual", scenario("two_good_documents.json"), "--json", "scan", "--count", "2", "--out", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto objects = run.objects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["number"], "000008");
    EXPECT_EQ(objects[1]["number"], "000009");
    std::string text;
    std::getline(std::ifstream(dir / "W000001A.bmp"), text);
    EXPECT_EQ(text, "earlier");

    // --overwrite numbers from 1 and replaces; --name picks the prefix.
    run = run_tool({"--virtual", scenario("one_document.json"), "--json", "scan", "--overwrite", "--formats", "bmp",
                    "--out", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.objects()[0]["number"], "000001");
    EXPECT_EQ(read_bmp(dir / "W000001A.bmp").width(), captured_301 / 4);
    run = run_tool({"--virtual", scenario("one_document.json"), "--json", "scan", "--name", "X", "--formats", "bmp",
                    "--out", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.objects()[0]["name"], "X000051");
}

struct split_case {
    std::string line, routing, account, check_number, amount, aux_onus, epc, verdict;
};
const std::vector<split_case> split_cases{
    {"C011000015C 4400123D 0042", "011000015", " 4400123", "0042", "", "", "", "valid"},
    {"D001234D C123456789C 12345678D B0000012500B", "123456789", " 12345678", "001234", "0000012500", "001234", "",
     "invalid"},
    {"5C123456789C12345678D1234D", "123456789", "12345678", "1234", "", "", "5", "invalid"},
    {"C12345A678C 1234567D 001", "12345A678", " 1234567", "001", "", "", "", "not_checked"},
};

void expect_split(const nlohmann::json& m, const split_case& c) {
    EXPECT_EQ(m["line"], c.line);
    EXPECT_EQ(m["routing"], c.routing) << c.line;
    EXPECT_EQ(m["account"], c.account) << c.line;
    EXPECT_EQ(m["check_number"], c.check_number) << c.line;
    EXPECT_EQ(m["amount"], c.amount) << c.line;
    EXPECT_EQ(m["aux_onus"], c.aux_onus) << c.line;
    EXPECT_EQ(m["epc"], c.epc) << c.line;
    EXPECT_EQ(m["routing_check"], c.verdict) << c.line;
}

// Fault: arguments and standard input split differently, a CR kept, a bad
// line hiding the others.
TEST_F(ToolTest, ParseMicrOnArgumentsAndOnStandardInput) {
    std::vector<std::string> args{"--json", "parse-micr"};
    std::string input;
    for (const auto& c : split_cases) {
        args.push_back(c.line);
        input += c.line + "\r\n\n";
    }
    for (bool from_input : {false, true}) {
        auto run = from_input ? run_tool({"--json", "parse-micr"}, input) : run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto objects = run.objects();
        ASSERT_EQ(objects.size(), split_cases.size()) << run.out;
        for (std::size_t i = 0; i < objects.size(); ++i) expect_split(objects[i]["micr"], split_cases[i]);
    }
    auto run = run_tool({"parse-micr"}, "C011000015C 4400123D 0042\n" + std::string(80, '1') + "\n");
    EXPECT_EQ(run.status, misread);
    EXPECT_TRUE(contains(run.out, "routing       011000015")) << run.out;
    EXPECT_TRUE(contains(run.err, "line 2: not split")) << run.err;
}

// Fault: the verdict wrong, or the field changed to fit it.
TEST_F(ToolTest, CheckDigitVerdictForValidAndInvalidRoutingNumbers) {
    auto run = run_tool({"parse-micr", "C011000015C 4400123D 0042", "C011000016C 4400123D 0042"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "routing       011000015   (check digit valid)")) << run.out;
    EXPECT_TRUE(contains(run.out, "routing       011000016   (check digit INVALID, expected 5)")) << run.out;
}

// Fault: the time text in the local language or 24-hour form, the CR
// dropped, a text not passed on.
TEST_F(ToolTest, PrintTextsReachTheScannerAsGiven) {
    auto run = run_tool({"--virtual", scenario("three_documents.json"), "--json", "scan", "--micr", "--print-time",
                         "--formats", "bmp", "--out", dir.string()},
                        "", {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string printed = run.objects()[0]["printed"];
    EXPECT_TRUE(std::regex_match(
        printed,
        std::regex(
            R"((0[1-9]|1[0-2]):[0-5]\d (AM|PM)   (January|February|March|April|May|June|July|August|September|October|November|December) [0-3]\d, \d{4}\r)")))
        << printed;
    run = run_tool({"--virtual", scenario("three_documents.json"), "--json", "scan", "--micr", "--print", "PAID",
                    "--formats", "bmp", "--out", dir.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.objects()[0]["printed"], "PAID");
    EXPECT_EQ(run.objects()[0]["command"], 7);
    run = run_tool({"--virtual", scenario("three_documents.json"), "print", "FOR DEPOSIT ONLY"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "printed: FOR DEPOSIT ONLY\n");
    run = run_tool({"--virtual", scenario("three_documents.json"), "print", std::string(80, 'X')});
    EXPECT_EQ(run.status, 0) << "80 characters is the most, and allowed: " << run.err;
}

// Fault: a query result shown wrong, a misread MICR read passed as good.
TEST_F(ToolTest, InfoStatusResetAndMicr) {
    auto run = run_tool({"--virtual", scenario("one_document.json"), "--json", "info"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto objects = run.objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["info"]["model"], "TAVRIN TOOL TEST");
    EXPECT_EQ(objects[0]["info"]["firmware_version"], "FW 1.18.0");
    EXPECT_EQ(objects[0]["counters"]["por"], 18);
    EXPECT_EQ(objects[0]["mech_status"], 133);
    EXPECT_EQ(objects[0]["library_version"], "1.18");

    run = run_tool({"--virtual", scenario("one_document.json"), "status"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "mechanical status: 0x85 (133)\n");
    run = run_tool({"--virtual", scenario("one_document.json"), "reset"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "reset: done\n");

    run = run_tool({"--virtual", scenario("one_document.json"), "micr"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "check number  1234")) << run.out;
}

// Fault: a scanner that never answers keeping info for a timeout per query.
TEST_F(ToolTest, InfoStopsAtTheFirstUnansweredQuery) {
    const fs::path silent = dir / "silent.json";
    std::ofstream(silent) << R"({ "product": "0x2401", "time": "simulated", "fault": "no_answer" })";
    auto run = run_tool({"--virtual", silent.string(), "--json", "info"});
    EXPECT_EQ(run.status, device);
    EXPECT_EQ(run.err, "tavrin-scan: the scanner did not answer the MODEL query; no further queries sent\n");
    EXPECT_EQ(run.out, "");
}

// Fault: a good line too long for the parser's record shown as a misread
// with status '0', and dropped from the JSON.
TEST_F(ToolTest, AMicrLineLongerThanTheRecordsSlot) {
    const std::string line = "C011000015C 4400123D 0042" + std::string(75, '1');
    const fs::path long_line = dir / "long_line.json";
    std::ofstream(long_line) << R"({ "product": "0x2401", "time": "simulated", "documents": [ { "micr": ")" << line
                             << R"(", "front": ")" << picture("cheque_67_front.pbm") << R"(" } ] })";
    auto run = run_tool(
        {"--virtual", long_line.string(), "--json", "scan", "--micr", "--formats", "bmp", "--out", dir.string()});
    EXPECT_EQ(run.status, misread);
    const auto objects = run.objects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["micr"]["line"], line);
    EXPECT_EQ(objects[0]["micr"]["read"], false);
    EXPECT_TRUE(contains(run.err, "100 characters, longer than the record's text slot (79)")) << run.err;

    run = run_tool({"--virtual", long_line.string(), "micr"});
    EXPECT_EQ(run.status, misread);
    EXPECT_TRUE(contains(run.out, "  MICR line     " + line + "\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "not split: 100 characters")) << run.out;
}

// Fault: the environment variable ignored, or --virtual not taking
// precedence over it (the library reads it when it loads).
TEST_F(ToolTest, VirtualOptionAndEnvironmentVariable) {
    const std::string detached = "TAVRIN_VIRTUAL_SCANNER=" + scenario("detached.json");
    auto run = run_tool({"status"}, "", {"TAVRIN_VIRTUAL_SCANNER=" + scenario("one_document.json")});
    EXPECT_EQ(run.status, 0) << run.err;
    run = run_tool({"status"}, "", {detached});
    EXPECT_EQ(run.status, no_scanner);
    run = run_tool({"--virtual", scenario("one_document.json"), "status"}, "", {detached});
    EXPECT_EQ(run.status, 0) << run.err;
    run = run_tool({"status", "--virtual", scenario("one_document.json")}, "", {detached});
    EXPECT_EQ(run.status, 0) << "global options after the subcommand: " << run.err;
}

// Fault: a subcommand without help, help that is not a success, or the exit
// statuses repeated in every subcommand's help.
TEST_F(ToolTest, HelpAndVersion) {
    auto run = run_tool({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"info", "status", "scan", "micr", "print", "reset", "parse-micr", "watch", "--virtual",
                             "--json", "--quiet", "Exit status:", "130"})
        EXPECT_TRUE(contains(run.out, part)) << part;
    for (const char* sub : {"info", "status", "scan", "micr", "print", "reset", "parse-micr", "watch"}) {
        run = run_tool({sub, "--help"});
        EXPECT_EQ(run.status, 0) << sub;
        EXPECT_TRUE(contains(run.out, std::string("Usage: tavrin-scan ") + sub)) << run.out;
        EXPECT_FALSE(contains(run.out, "Exit status:")) << sub << ": the statuses are said once, at the top";
        EXPECT_FALSE(contains(run.out, "Excludes:") || contains(run.out, "Needs:")) << run.out;
    }
    run = run_tool({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(tavrin-scan \d+\.\d+\.\d+ \(library 1\.18\)\n)"))) << run.out;
}

// Fault: --quiet still chatty, or silent about errors.
TEST_F(ToolTest, QuietPrintsOnlyErrors) {
    auto run = run_tool({"--virtual", scenario("three_documents.json"), "--quiet", "scan", "--micr", "--count", "0",
                         "--out", dir.string()});
    EXPECT_EQ(run.status, misread);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "misread")) << run.err;
}

} // namespace
} // namespace tavrin_scan::testing
