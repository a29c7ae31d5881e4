// The long-running uses: watch following plug and unplug, Ctrl-C in a batch,
// and the progress line on a terminal.
#include "tool_fixture.h"

#include <csignal>
#include <chrono>
#include <fstream>
#include <thread>

namespace tavrin_scan::testing {
namespace {

constexpr int interrupted = 130;
// Plug changes are polled by the virtual bus; a generous bound keeps a
// loaded machine from failing the test, and a quick one never waits it out.
constexpr int event_wait_ms = 15000;

void write_scenario(const fs::path& file, const std::string& text) {
    const fs::path part = file.string() + ".part";
    std::ofstream(part) << text;
    fs::rename(part, file); // the watcher never reads half a file
}

std::string plug_scenario(bool attached) {
    return std::string(R"({ "product": "0x2401", "time": "simulated", "documents": [], "attached": )") +
           (attached ? "true" : "false") + " }";
}

nlohmann::json next_object(tool_process& p) {
    auto line = p.read_line(event_wait_ms);
    if (!line) return nullptr;
    return nlohmann::json::parse(*line, nullptr, false);
}

// Fault: an arrival or removal not reported, or Ctrl-C not ending watch
// with success.
TEST_F(ToolTest, WatchReportsArrivalAndRemoval) {
    const fs::path file = dir / "plug.json";
    write_scenario(file, plug_scenario(false));
    tool_process p({"--virtual", file.string(), "--json", "watch"});
    auto first = next_object(p);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["event"], "absent");

    write_scenario(file, plug_scenario(true));
    auto arrived = next_object(p);
    ASSERT_TRUE(arrived.is_object()) << "no arrival";
    EXPECT_EQ(arrived["event"], "arrived");
    EXPECT_EQ(arrived["model"], "TAVRIN-V");

    write_scenario(file, plug_scenario(false));
    auto removed = next_object(p);
    ASSERT_TRUE(removed.is_object()) << "no removal";
    EXPECT_EQ(removed["event"], "removed");

    p.send(SIGINT);
    auto run = p.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// Fault: Ctrl-C killing the batch mid-document (a half-written file under a
// final name, a temporary file left), no summary, or a status of success.
TEST_F(ToolTest, CtrlCInABatchEndsCleanlyWithItsStatus) {
    // Far more documents than can go through before the signal lands.
    constexpr int feeder = 3000;
    std::string documents;
    for (int i = 0; i < feeder; ++i) {
        documents += std::string(i ? "," : "") + R"({ "micr": "C011000015C 4400123D 0042", "front": ")" +
                     picture("cheque_67_front.pbm") + R"(", "back": ")" + picture("cheque_67_back.pbm") + R"(" })";
    }
    const fs::path file = dir / "many.json";
    std::ofstream(file) << R"({ "product": "0x2401", "time": "simulated", "documents": [)" << documents << "] }";
    const fs::path out = dir / "out";

    tool_process p({"--virtual", file.string(), "--json", "scan", "--micr", "--count", "0", "--out", out.string()});
    ASSERT_TRUE(p.read_line(60000).has_value()) << "no first document";
    p.send(SIGINT);
    auto run = p.finish();
    EXPECT_EQ(run.status, interrupted) << run.err;
    EXPECT_TRUE(run.err.find("interrupted") != std::string::npos) << run.err;

    const auto objects = run.objects();
    ASSERT_GE(objects.size(), 2u);
    const auto& summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["end"], "interrupted");
    EXPECT_LT(summary["documents"].get<int>(), feeder);
    EXPECT_EQ(summary["documents"].get<std::size_t>(), objects.size() - 1);
    std::set<std::string> listed;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i)
        for (const auto& f : objects[i]["files"]) {
            const fs::path path = f["path"].get<std::string>();
            listed.insert(path.filename().string());
            EXPECT_EQ(fs::file_size(path), f["bytes"].get<std::uintmax_t>());
        }
    EXPECT_EQ(names_in(out), listed) << "only whole documents, no temporary file";
}

// A real-time scanner with one document, its own fault if any.
fs::path real_time_scenario(const fs::path& folder, const std::string& fault) {
    const fs::path file = folder / "real_time.json";
    std::ofstream(file)
        << R"({ "product": "0x2401", "time": "real", "documents": [ { "micr": "C011000015C 4400123D 0042", )"
        << (fault.empty() ? "" : R"("fault": ")" + fault + R"(", )") << R"("front": ")" << std::string(TAVRIN_SCAN_DATA)
        << R"(/cheque_67_front.pbm", "back": ")" << std::string(TAVRIN_SCAN_DATA) << R"(/cheque_67_back.pbm" } ] })";
    return file;
}

// Waits until the scan has made its private folder in `out`: from then on
// the scanner is being opened, which takes its drains' real time.
bool opening(const fs::path& out) {
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(out, ec))
            if (e.path().filename().string().rfind(".tavrin-scan-", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Fault: an interrupt while the scanner opens killing the program (no
// summary), or one during the last document of --count N ending in success.
TEST_F(ToolTest, AFirstInterruptFinishesTheDocumentAndEndsWithItsStatus) {
    const fs::path scenario_file = real_time_scenario(dir, "");
    struct row {
        bool during_document;
        int documents;
    };
    for (const row& r : {row{false, 0}, row{true, 1}}) {
        const fs::path out = dir / (r.during_document ? "document" : "open");
        fs::create_directory(out);
        tool_process p(
            {"--virtual", scenario_file.string(), "--json", "scan", "--micr", "--count", "1", "--out", out.string()},
            {}, true);
        if (r.during_document)
            ASSERT_TRUE(p.wait_for_error("document 1 of 1", 30000));
        else
            ASSERT_TRUE(opening(out));
        p.send(SIGINT);
        auto run = p.finish();
        EXPECT_EQ(run.status, interrupted) << run.err;
        EXPECT_NE(run.err.find("interrupted: finishing the current document"), std::string::npos) << run.err;
        const auto objects = run.objects();
        ASSERT_EQ(objects.size(), r.documents + 1u) << run.out;
        EXPECT_EQ(objects.back()["end"], "interrupted");
        EXPECT_EQ(objects.back()["documents"], r.documents);
        EXPECT_EQ(names_in(out).size(), 4u * r.documents) << "the document finished, nothing else";
    }
}

// Fault: a second interrupt waiting out the scanner's timeout, or leaving a
// temporary file behind.
TEST_F(ToolTest, ASecondInterruptEndsAtOnceLeavingNothing) {
    const fs::path out = dir / "out";
    tool_process p(
        {"--virtual", real_time_scenario(dir, "no_answer").string(), "--json", "scan", "--micr", "--out", out.string()},
        {}, true);
    // The document's MICR answer never comes: the library waits 10 s for it.
    ASSERT_TRUE(p.wait_for_error("document 1 of 1", 30000));
    p.send(SIGINT);
    ASSERT_TRUE(p.wait_for_error("interrupt again to stop at once", 5000));
    p.send(SIGINT);
    auto run = p.finish();
    EXPECT_EQ(run.status, interrupted) << run.err;
    EXPECT_NE(run.err.find("stopped at once"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "no summary: it did not wait for the scanner";
    EXPECT_TRUE(names_in(out).empty());
}

// Fault: the progress line missing on a terminal, or leaking into standard
// output.
TEST_F(ToolTest, ProgressLineOnlyOnATerminal) {
    tool_process p(
        {"--virtual", scenario("two_good_documents.json"), "--json", "scan", "--count", "2", "--out", dir.string()}, {},
        true);
    auto run = p.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("document 1 of 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("document 2 of 2"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("of 2"), std::string::npos) << run.out;
    EXPECT_EQ(run.objects().size(), 3u);
}

} // namespace
} // namespace tavrin_scan::testing
