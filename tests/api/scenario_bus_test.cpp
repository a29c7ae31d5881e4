// The virtual scanner chosen through the environment: built in, or from a
// scenario file whose "attached" member plugs and unplugs it.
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

class scenario_bus : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("scenario_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
        file = dir / "scanner.json";
    }
    void TearDown() override {
        ::unsetenv("TAVRIN_VIRTUAL_SCANNER");
        api::reload();
        fs::remove_all(dir);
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
    fs::path dir, file;
};

TEST_F(scenario_bus, builtin_scanner_is_online_after_load) {
    use("builtin");
    EXPECT_EQ(Get_Scanner_Power_State(), 1);
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
}

TEST_F(scenario_bus, unreadable_or_malformed_scenarios_show_no_scanner) {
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

TEST_F(scenario_bus, editing_attached_plugs_and_unplugs_with_a_notice) {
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
    EXPECT_EQ(api::state().link.open.image, api::state().link.open.response) << "product 0x1201";
}

} // namespace
} // namespace tavrin::testing
