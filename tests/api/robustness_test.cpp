// What a client can get wrong without harming the library: null pointers
// into any export, and calls from several threads at once.
#include "fixture.h"
#include "record_bytes.h"
#include "temp_folder.h"

#include "api/library_state.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

// Every file under `dir` with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

// The built-in virtual scanner (an endless feeder of demo cheques) on
// simulated time, opened, with one document scanned and written.
class Robustness : public ::testing::Test {
protected:
    void SetUp() override {
        api::reload();
        virt::scenario s = virt::builtin_scenario();
        s.simulated_time = true;
        model = std::make_shared<virt::scanner_model>(s);
        bus = install_scanner(model);
        ASSERT_EQ(Init_Scanner(nullptr), 1);
    }
    void TearDown() override { api::reload(); }

    std::shared_ptr<virt::virtual_bus> bus;
    std::shared_ptr<virt::scanner_model> model;
    temp_folder temp;
    fs::path dir = temp.path();
    std::string folder = temp.prefix();
};

struct null_call {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t failure;
    // A scanning command refused for its record fails as a scanning command:
    // the document before it is no longer held.
    bool drops_document = false;
};

// Every pointer argument of every export, null in turn: the export gives its
// failure result, sends nothing to the scanner, writes no file (not even in
// the working folder, where a null folder would land) and leaves the stored
// text, format and document as they were (but for a scanning command, which
// lets the document go). Init_Scanner is not in the table:
// null is its documented "no notices".
TEST_F(Robustness, NullArgumentsGiveTheFailureResultAndTouchNothing) {
    ASSERT_EQ(Set_Validation("AB"), 1);
    const scan_fmt raw{TAVRIN_FILE_RAW, TAVRIN_SIDES_BOTH};
    ASSERT_EQ(Set_Image_Data_Format(&raw), 1);
    Scan_Results results{};
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1);
    ASSERT_EQ(Write_Data_Files(folder.c_str(), "W", "1", "A", "B"), 0);

    char text[TAVRIN_INFO_BUFFER_SIZE];
    std::int32_t value = 0;
    MICR_Parsed parsed{};
    parsed.micr_status = TAVRIN_MICR_GOOD;
    const char* line = "C123456789C 12345678D 1234";
    const char* f = folder.c_str();
    const std::vector<null_call> table{
        {"Get_Scanner_Info text", [] { return Get_Scanner_Info(TAVRIN_INFO_MODEL, nullptr); }, 0},
        {"Get_Scanner_Statistics value", [] { return Get_Scanner_Statistics(TAVRIN_STAT_MICR_DOCUMENTS, nullptr); }, 0},
        {"Get_Scanner_Status status", [] { return Get_Scanner_Status(0, nullptr); }, 0},
        {"Set_Validation text", [] { return Set_Validation(nullptr); }, 0},
        {"Scanner_Cmd 1 results", [] { return Scanner_Cmd(TAVRIN_CMD_PRINT, 0, nullptr); }, 0},
        {"Scanner_Cmd 2 results", [] { return Scanner_Cmd(TAVRIN_CMD_MICR, 0, nullptr); }, 0},
        {"Scanner_Cmd 4 results", [] { return Scanner_Cmd(TAVRIN_CMD_SCAN, 0, nullptr); }, 0, true},
        {"Scanner_Cmd 6 results", [] { return Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, nullptr); }, 0, true},
        {"Scanner_Cmd 7 results", [] { return Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, nullptr); }, 0, true},
        {"Set_Image_Data_Format format", [] { return Set_Image_Data_Format(nullptr); }, 0},
        {"Write_Data_Files folder", [] { return Write_Data_Files(nullptr, "W", "2", "A", "B"); }, 1},
        {"Write_Data_Files prefix", [=] { return Write_Data_Files(f, nullptr, "2", "A", "B"); }, 1},
        {"Write_Data_Files number", [=] { return Write_Data_Files(f, "W", nullptr, "A", "B"); }, 1},
        {"Write_Data_Files front suffix", [=] { return Write_Data_Files(f, "W", "2", nullptr, "B"); }, 1},
        {"Write_Data_Files back suffix", [=] { return Write_Data_Files(f, "W", "2", "A", nullptr); }, 1},
        {"Write_Data_Files all", [] { return Write_Data_Files(nullptr, nullptr, nullptr, nullptr, nullptr); }, 1},
        {"Parse_MICR line", [&] { return Parse_MICR(nullptr, 0, &parsed); }, 0},
        {"Parse_MICR record", [=] { return Parse_MICR(line, 0, nullptr); }, 0},
        {"Parse_MICR both", [] { return Parse_MICR(nullptr, 0, nullptr); }, 0},
        {"Get_DLL_Version text", [] { return Get_DLL_Version(nullptr); }, 0},
        {"Get_Scanner_Capabilities caps", [] { return Get_Scanner_Capabilities(nullptr); }, 0},
        {"Set_Scanner_Parameters parameters", [] { return Set_Scanner_Parameters(nullptr); }, 0},
    };

    const fs::path here = fs::current_path();
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    const auto files_before = contents(dir);
    const auto parsed_before = object_bytes(parsed);
    const auto& st = api::state();
    const auto validation_before = st.commands.validation_text;
    bus->record_transfers(true);
    for (const null_call& c : table) {
        bus->clear_transfers();
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_TRUE(bus->transfers().empty()) << c.what;
        EXPECT_EQ(contents(dir), files_before) << c.what;
        EXPECT_TRUE(object_bytes(parsed) == parsed_before) << c.what;
        EXPECT_EQ(st.commands.validation_text, validation_before) << c.what;
        EXPECT_EQ(st.image.format.file_type, TAVRIN_FILE_RAW) << c.what;
        EXPECT_EQ(st.image.format.sides, TAVRIN_SIDES_BOTH) << c.what;
        EXPECT_EQ(st.commands.document_held, !c.drops_document) << c.what;
        if (c.drops_document) {
            ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1) << c.what;
        }
    }
    ASSERT_EQ(::chdir(here.c_str()), 0);

    // Each export still works with real arguments afterwards.
    EXPECT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 1);
    EXPECT_EQ(Get_Scanner_Statistics(TAVRIN_STAT_MICR_DOCUMENTS, &value), 1);
    EXPECT_EQ(Write_Data_Files(f, "W", "2", "A", "B"), 0);
    EXPECT_EQ(Parse_MICR(line, 0, &parsed), 1);
    EXPECT_STREQ(parsed.routing, "123456789");
}

// Get_Scanner_Power_State (as a notice handler would call it) and the
// queries on other threads while one thread scans: each call runs whole,
// one at a time, so no endpoint is freed under a transfer and no answer
// reaches the wrong call. Without the library's lock the threads' transfers
// interleave and scans fail or crash.
TEST_F(Robustness, CallsFromSeveralThreadsRunOneAtATime) {
    constexpr int rounds = 40;
    int good_scans = 0;
    int good_info = 0;
    int power_changes = 0;
    std::thread scanner([&] {
        for (int i = 0; i < rounds; ++i) {
            Scan_Results r{};
            if (Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r) == 1 && r.sides_scanned == TAVRIN_SIDES_BOTH) ++good_scans;
        }
    });
    std::thread notices([&] {
        for (int i = 0; i < rounds; ++i)
            if (Get_Scanner_Power_State() == TAVRIN_POWER_OFFLINE) ++power_changes;
    });
    std::thread queries([&] {
        for (int i = 0; i < rounds; ++i) {
            char text[TAVRIN_INFO_BUFFER_SIZE];
            if (Get_Scanner_Info(TAVRIN_INFO_MODEL, text) == 1 &&
                std::strcmp(text + TAVRIN_INFO_TEXT_OFFSET, "TAVRIN-V") == 0)
                ++good_info;
        }
    });
    scanner.join();
    notices.join();
    queries.join();
    EXPECT_EQ(good_scans, rounds);
    EXPECT_EQ(good_info, rounds);
    EXPECT_EQ(power_changes, 0) << "the scanner never went offline";
    EXPECT_EQ(model->counter(virt::scan_docs_counter), rounds);
}

// Parse_MICR keeps nothing between calls: threads parsing different lines
// at once each get exactly the record that line gives on one thread.
TEST_F(Robustness, MicrLinesParseCorrectlyOnSeveralThreads) {
    static constexpr std::array<const char*, 4> lines{
        "C123456789C 12345678D 1234",
        "D000512D C021000021C 987654321D",
        "C111000025C 4433221D 0077 B0000012345B",
        "8C026009593C 99887766D 5555",
    };
    std::array<MICR_Parsed, lines.size()> reference{};
    for (std::size_t t = 0; t < lines.size(); ++t) {
        reference[t].micr_status = TAVRIN_MICR_GOOD;
        ASSERT_EQ(Parse_MICR(lines[t], 0, &reference[t]), 1) << lines[t];
    }
    EXPECT_STREQ(reference[0].routing, "123456789");
    EXPECT_STREQ(reference[1].aux_onus, "000512");
    EXPECT_STREQ(reference[2].amount, "0000012345");
    EXPECT_EQ(reference[3].epc, '8');

    constexpr int per_thread = 20000;
    std::array<int, lines.size()> wrong{};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < lines.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                MICR_Parsed p{};
                p.micr_status = TAVRIN_MICR_GOOD;
                if (Parse_MICR(lines[t], 0, &p) != 1 || !same_fields(p, reference[t])) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < lines.size(); ++t) EXPECT_EQ(wrong[t], 0) << lines[t];
}

} // namespace
} // namespace tavrin::testing
