// TAVRIN_DEBUG: off by default, nothing on standard error; on, one line per
// event naming what failed and where.
#include "temp_folder.h"

#include "api/library_state.h"
#include "tavrin_dll.h"
#include "diagnostics/diagnostics.h"
#include "virtual/scanner_model.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

class DiagnosticsLines : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("TAVRIN_DEBUG");
        ::unsetenv("TAVRIN_VIRTUAL_SCANNER");
        api::reload();
    }

    // Loads the library with TAVRIN_DEBUG as given (null: unset) on a
    // scenario file, and runs a session in which every kind of event
    // happens: a refused scenario, then a scanner whose second document is
    // spoiled, failed queries and commands, failed writes. Gives what the
    // library wrote to standard error.
    std::string session(const char* debug) {
        if (debug != nullptr)
            ::setenv("TAVRIN_DEBUG", debug, 1);
        else
            ::unsetenv("TAVRIN_DEBUG");
        const fs::path misspelt = dir / "misspelt.json";
        std::ofstream(misspelt) << "{\n  \"time\": \"simulated\",\n  \"documnets\": [ {} ]\n}\n";
        const fs::path spoiled = dir / "spoiled.json";
        std::ofstream(spoiled) << R"({ "time": "simulated", "documents": [ {}, { "scan_answer": "wrong_code" },
                                       { "fault": "no_answer" } ] })";

        ::testing::internal::CaptureStderr();
        ::setenv("TAVRIN_VIRTUAL_SCANNER", misspelt.c_str(), 1);
        api::reload();
        Init_Scanner(nullptr);
        ::setenv("TAVRIN_VIRTUAL_SCANNER", spoiled.c_str(), 1);
        api::reload();
        Init_Scanner(nullptr);
        char text[TAVRIN_INFO_BUFFER_SIZE];
        Get_Scanner_Info(5, text);
        Scan_Results r{};
        Scanner_Cmd(3, 0, &r);
        Scanner_Cmd(TAVRIN_CMD_PRINT, 0, &r);
        Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r);
        const scan_fmt raw{TAVRIN_FILE_RAW, TAVRIN_SIDES_BOTH};
        Set_Image_Data_Format(&raw);
        const std::string missing = (dir / "missing").string() + "/";
        Write_Data_Files(missing.c_str(), "W", "1", "A", "B");
        Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r);
        Write_Data_Files(dir.c_str(), "W", "1", "A", "B");
        Scanner_Cmd(TAVRIN_CMD_MICR, 0, &r);
        return ::testing::internal::GetCapturedStderr();
    }

    temp_folder temp;
    fs::path dir = temp.path();
};

// Off, the library prints nothing but the refusal of the scenario file the
// user named, which would otherwise show only as no scanner.
TEST_F(DiagnosticsLines, UnsetOrZeroPrintsOnlyTheRefusedScenario) {
    const std::string refused =
        "tavrin: scenario: refused: " + (dir / "misspelt.json").string() + ":3:3: documnets: unknown member (known: ";
    for (const char* debug : {static_cast<const char*>(nullptr), "0", ""}) {
        const std::string out = session(debug);
        EXPECT_EQ(out.rfind(refused, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.back(), '\n');
    }
}

// Each event has its line, "tavrin: <area>: ...", and nothing else is
// written.
TEST_F(DiagnosticsLines, SetReportsEachEventOnALineOfItsOwn) {
    const std::string out = session("1");
    // Some line holds these pieces, in this order.
    const auto has = [&](std::initializer_list<std::string> pieces) {
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::size_t at = 0;
            bool all = true;
            for (const std::string& piece : pieces) {
                at = line.find(piece, at);
                if (at == std::string::npos) {
                    all = false;
                    break;
                }
                at += piece.size();
            }
            if (all) return true;
        }
        return false;
    };
    EXPECT_TRUE(has({"tavrin: scenario: refused: ", "misspelt.json:3:3: documnets: unknown member"})) << out;
    EXPECT_EQ(out.find("misspelt.json"), out.rfind("misspelt.json")) << "one line for the refusal, not two";
    EXPECT_TRUE(has({"tavrin: query: Get_Scanner_Info type 5: no such type"})) << out;
    EXPECT_TRUE(has({"tavrin: command: Scanner_Cmd 3: no such command"})) << out;
    EXPECT_TRUE(has({"tavrin: command: print: no validation text stored"})) << out;
    EXPECT_TRUE(has({"tavrin: files: ", "missing/W1A.raw: cannot create a file in its folder: No such file"})) << out;
    EXPECT_TRUE(has({"tavrin: command: scan answer code 0x71, not 'p'"})) << out;
    EXPECT_TRUE(has({"tavrin: files: no document: no scanning command has succeeded"})) << out;
    EXPECT_TRUE(has({"tavrin: usb: IN 0x81: transfer timed out (timeout 10000 ms; 0 of 256 bytes so far)"})) << out;
    EXPECT_TRUE(has({"tavrin: command: MICR read: no complete answer"})) << out;
    EXPECT_FALSE(has({"IN 0x86: transfer timed out"})) << "the drain's reads end with a timeout by design";
    std::size_t lines = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line); ++lines) EXPECT_EQ(line.rfind("tavrin: ", 0), 0u) << line;
    EXPECT_GE(lines, 9u);
}

} // namespace
} // namespace tavrin::testing
