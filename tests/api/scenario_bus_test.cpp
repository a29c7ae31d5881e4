// The virtual scanner chosen through the environment: built in, or from a
// scenario file whose "attached" member plugs and unplugs it.
#include "temp_folder.h"

#include "api/library_state.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

class ScenarioBus : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("TAVRIN_VIRTUAL_SCANNER");
        api::reload(); // stops the follower before the folder goes
    }
    void write(const std::string& text) {
        // Replace the file in one step, so the monitor never reads half of it.
        auto tmp = dir / "scanner.json.new";
        std::ofstream(tmp) << text;
        fs::rename(tmp, file);
    }
    void use(const std::string& value) {
        ::setenv("TAVRIN_VIRTUAL_SCANNER", value.c_str(), 1);
        api::reload();
    }
    temp_folder temp;
    fs::path dir = temp.path();
    fs::path file = dir / "scanner.json";
};

// "builtin" gives the built-in scanner on real time, as integrators run it;
// its power states are then checked on the same scanner on simulated time,
// so that the two opens' drains take no real time.
TEST_F(ScenarioBus, BuiltinScannerIsOnlineAfterLoad) {
    use("builtin");
    auto* bus = dynamic_cast<virt::virtual_bus*>(api::scanner_link().backend.get());
    ASSERT_NE(bus, nullptr);
    EXPECT_FALSE(bus->simulated());
    auto device = bus->create(usb::interface_class::primary);
    ASSERT_EQ(device->device_count(), 1);
    ASSERT_TRUE(device->open(0));
    EXPECT_EQ(device->vendor_id(), 0x0D04);
    EXPECT_EQ(device->product_id(), 0x2401);

    api::install_backend(api::virtual_backend("builtin", /*force_simulated_time=*/true));
    EXPECT_EQ(Get_Scanner_Power_State(), 1);
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
}

// The variable is taken at the first search for a scanner, not at load: a
// program that sets it after the library is loaded (in main) gets its
// virtual scanner, and a change after that search is not seen.
TEST_F(ScenarioBus, VariableIsTakenAtTheFirstSearchNotAtLoad) {
    write(R"({"attached": true, "time": "simulated"})");
    ::unsetenv("TAVRIN_VIRTUAL_SCANNER");
    api::reload();
    ::setenv("TAVRIN_VIRTUAL_SCANNER", file.c_str(), 1);
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    ::setenv("TAVRIN_VIRTUAL_SCANNER", (dir / "no-such-file.json").c_str(), 1);
    EXPECT_NE(Get_Scanner_Power_State(), 2) << "the same scanner, still online";
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
    EXPECT_EQ(Init_Scanner(nullptr), 1);
}

TEST_F(ScenarioBus, UnreadableOrMalformedScenariosShowNoScanner) {
    const char* bad[] = {"{", "[1,2]", R"({"product": 17})", R"({"attached": "yes"})",
                         R"({"documents": [{"front": "missing.pbm"}]})"};
    for (const char* text : bad) {
        write(text);
        use(file.string());
        EXPECT_EQ(Init_Scanner(nullptr), 0) << text;
    }
    use((dir / "no-such-file.json").string());
    EXPECT_EQ(Init_Scanner(nullptr), 0);
}

// "open_error": the scanner is on the bus but cannot be opened (no
// permission, held by another program, gone, an I/O error), so clients can
// rehearse it: no scanner, offline, and the search still sees the device.
TEST_F(ScenarioBus, OpenErrorShowsAScannerThatCannotBeOpened) {
    for (const std::string error : {"access", "busy", "no_device", "io"}) {
        write(R"({"time": "simulated", "open_error": ")" + error + R"("})");
        use(file.string());
        EXPECT_EQ(Init_Scanner(nullptr), 0) << error;
        EXPECT_EQ(Get_Scanner_Power_State(), 2) << error;
        auto device = api::scanner_link().backend->create(usb::interface_class::primary);
        ASSERT_EQ(device->device_count(), 1) << error;
        EXPECT_FALSE(device->open(0)) << error;
        EXPECT_NE(device->last_open_failure().problem, usb::open_problem::none) << error;
    }
}

TEST_F(ScenarioBus, EditingAttachedPlugsAndUnplugsWithANotice) {
    write(R"({"product": "0x1201", "attached": true, "time": "simulated"})");
    use(file.string());
    struct {
        std::mutex m;
        std::condition_variable cv;
        int count = 0;
    } seen;
    Tavrin_Device_Notify notify{[](void* c) {
                                    auto* s = static_cast<decltype(seen)*>(c);
                                    std::lock_guard lock(s->m);
                                    ++s->count;
                                    s->cv.notify_all();
                                },
                                &seen};
    auto wait_for = [&](int n) {
        std::unique_lock lock(seen.m);
        return seen.cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.count >= n; });
    };
    ASSERT_EQ(Init_Scanner(&notify), 1);
    EXPECT_EQ(Get_Scanner_Power_State(), 1);

    write(R"({"product": "0x1201", "attached": false, "time": "simulated"})");
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(Get_Scanner_Power_State(), 2);

    write(R"({"product": "0x1201", "attached": true, "time": "simulated"})");
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(Get_Scanner_Power_State(), 1);
    EXPECT_EQ(api::state().link.open_channel.open_endpoints().image,
              api::state().link.open_channel.open_endpoints().response)
        << "product 0x1201";
}

// Setting "attached" to false unplugs the open scanner at once: its very
// next transfer fails as a real unplug's does, with no enumeration between.
// Plugged in again, a reopen finds it.
TEST_F(ScenarioBus, UnplugInTheFileTakesEffectAtOnceForTheOpenScanner) {
    write(R"({"attached": true, "time": "simulated"})");
    use(file.string());
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    char text[TAVRIN_INFO_BUFFER_SIZE];
    ASSERT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 1);

    write(R"({"attached": false, "time": "simulated"})");
    std::int32_t value = 0;
    EXPECT_EQ(Get_Scanner_Statistics(TAVRIN_STAT_MICR_DOCUMENTS, &value), 0) << "the open scanner is gone";
    Scan_Results r{};
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 0);

    write(R"({"attached": true, "time": "simulated"})");
    EXPECT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 0) << "the old device stays gone";
    EXPECT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 1);
}

// The fault scenarios an integrator writes to test their own error
// handling: each fault gives the failure it describes, on simulated time,
// and the documents without a fault around it still work.
TEST_F(ScenarioBus, FaultScenariosGiveTheirFailures) {
    struct fault_case {
        const char* fault;
        std::int32_t command;
        bool scanner_stays; // Get_Scanner_Power_State afterwards shows it online
    };
    const fault_case cases[] = {
        {R"("no_answer")", 2, true},
        {R"("no_answer")", 4, true},
        {R"("zero_length_packets")", 6, true},
        {R"("stall")", 2, true},
        {R"({"kind": "upload_stops", "after_bytes": 5000})", 4, true},
        {R"({"kind": "unplug_during_upload", "after_bytes": 10000})", 6, false},
    };
    for (const fault_case& c : cases) {
        write(std::string(R"({"time": "simulated", "documents": [ {}, { "fault": )") + c.fault + R"( }, {} ]})");
        use(file.string());
        ASSERT_EQ(Init_Scanner(nullptr), 1) << c.fault;
        ASSERT_EQ(Get_Scanner_Power_State(), 1) << c.fault;
        Scan_Results r{};
        EXPECT_EQ(Scanner_Cmd(c.command, 0, &r), 1) << c.fault << ": the document before";
        const scan_fmt raw{TAVRIN_FILE_RAW, TAVRIN_SIDES_BOTH};
        ASSERT_EQ(Set_Image_Data_Format(&raw), 1);
        EXPECT_EQ(Scanner_Cmd(c.command, 0, &r), 0) << c.fault;
        EXPECT_EQ(Write_Data_Files((dir.string() + "/").c_str(), "W", "1", "A", "B"), 1)
            << c.fault << ": nothing of the failed document is written";
        if (c.scanner_stays) {
            // A stall or a stream of empty packets lasts until a reset.
            EXPECT_EQ(Reset_Scanner(), 1) << c.fault;
            EXPECT_EQ(Scanner_Cmd(c.command, 0, &r), 1) << c.fault << ": the document after";
        } else {
            EXPECT_EQ(Get_Scanner_Power_State(), 2) << c.fault;
            EXPECT_EQ(Init_Scanner(nullptr), 0) << c.fault << ": the file still says attached, the scanner stays away";
            write(R"({"attached": false, "time": "simulated"})");
            EXPECT_EQ(Init_Scanner(nullptr), 0);
            write(R"({"attached": true, "time": "simulated"})");
            EXPECT_EQ(Get_Scanner_Power_State(), 1) << c.fault << ": plugged in again";
        }
    }
}

// The scanner's own fault holds for every command from the start.
TEST_F(ScenarioBus, ScannerWideFaultsHoldForEveryCommand) {
    for (const char* fault : {R"("no_answer")", R"("zero_length_packets")", R"("stall")"}) {
        write(std::string(R"({"time": "simulated", "fault": )") + fault + "}");
        use(file.string());
        ASSERT_EQ(Init_Scanner(nullptr), 1) << fault;
        char text[TAVRIN_INFO_BUFFER_SIZE];
        std::int32_t value = 0;
        EXPECT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 0) << fault;
        EXPECT_EQ(Get_Scanner_Status(0, &value), 0) << fault;
        EXPECT_EQ(Reset_Scanner(), 1) << fault;
        Scan_Results r{};
        EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_MICR, 0, &r), 0) << fault << ": still, after a reset";
    }
    write(R"({"time": "simulated", "fault": {"kind": "upload_stops", "after_bytes": 0}})");
    use(file.string());
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    Scan_Results r{};
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_MICR, 0, &r), 1) << "MICR reads have no upload";
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 0);
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 0) << "every document";
}

} // namespace
} // namespace tavrin::testing
