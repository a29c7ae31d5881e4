// The header's promise that no function throws, held to under the two
// failures a client's process can meet at any call: a thread that cannot be
// started and an allocation that fails. This program puts its own
// pthread_create (which std::thread calls) and global operator new in front
// of the system's, so that either fails when a test says so.
#include "fixture.h"
#include "temp_folder.h"

#include "api/library_state.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

std::atomic<bool> threads_fail{false};

// Failing allocations are counted on the test's thread only, so that the
// monitor thread's own allocations leave the count as it is.
thread_local bool allocation_armed = false;
thread_local long allocations_before_failure = 0;
thread_local bool allocation_failed = false;

void* allocate(std::size_t size, std::size_t alignment) {
    if (allocation_armed && allocations_before_failure-- == 0) {
        allocation_armed = false;
        allocation_failed = true;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto system_create = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    if (threads_fail.load() || system_create == nullptr) return EAGAIN;
    return system_create(thread, attributes, start, argument);
}

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

void changed(void*) {}

// The built-in virtual scanner (an endless feeder of demo cheques) on
// simulated time, on a fresh load.
void plug_builtin() {
    api::reload();
    virt::scenario s = virt::builtin_scenario();
    s.simulated_time = true;
    install_scanner(std::make_shared<virt::scanner_model>(s));
}

class NoThrow : public ::testing::Test {
protected:
    void SetUp() override { plug_builtin(); }
    void TearDown() override {
        threads_fail = false;
        allocation_armed = false;
        api::reload();
    }
    Tavrin_Device_Notify notify{&changed, nullptr};
};

// Init_Scanner with a notice target when its monitor thread cannot start:
// the call fails instead of ending the process, nothing of the registration
// or the open stays, and the next call, with threads to be had, opens the
// scanner with notices. Get_Scanner_Power_State, which registers again,
// reports the scanner offline meanwhile.
TEST_F(NoThrow, NoThreadForTheNoticesFailsTheOpenAndLeavesNothing) {
    threads_fail = true;
    EXPECT_EQ(Init_Scanner(&notify), 0);
    EXPECT_FALSE(api::state().monitor.running());
    EXPECT_FALSE(api::state().link.registration.active());
    EXPECT_FALSE(api::state().link.open_channel.is_open());
    Scan_Results results{};
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 0) << "no scanner is open";

    threads_fail = false;
    ASSERT_EQ(Init_Scanner(&notify), 1);
    EXPECT_TRUE(api::state().monitor.running());
    EXPECT_EQ(Get_Scanner_Power_State(), TAVRIN_POWER_ONLINE);

    threads_fail = true;
    EXPECT_EQ(Get_Scanner_Power_State(), TAVRIN_POWER_OFFLINE);
    EXPECT_FALSE(api::state().monitor.running());
    EXPECT_FALSE(api::state().link.open_channel.is_open());

    threads_fail = false;
    EXPECT_EQ(Get_Scanner_Power_State(), TAVRIN_POWER_ONLINE);
    EXPECT_TRUE(api::state().monitor.running());
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1);
}

// Every file under `dir` with its content.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

struct session_step {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t success;
    // What it gives when it fails; Write_Data_Files tells several failures
    // apart, and any of them will do.
    std::optional<std::int32_t> failure;
};

// A client's session through every export that allocates or may. Each step
// in turn has each of its allocations fail, one at a time: the step gives its
// success or a failure result (never an exception), and the library is left
// in a state the client can go on from: a new open and the same step succeed.
// No file is left but whole ones under the names a good write gives.
TEST_F(NoThrow, EachAllocationFailingInTurnGivesAFailureResult) {
    temp_folder temp;
    const std::string folder = temp.prefix();
    char text[TAVRIN_INFO_BUFFER_SIZE] = {};
    std::int32_t value = 0;
    Scan_Results results{};
    MICR_Parsed parsed{};
    const scan_fmt g4{TAVRIN_FILE_TIFF_G4, TAVRIN_SIDES_BOTH};
    const std::vector<session_step> session = {
        {"Init_Scanner", [&] { return Init_Scanner(&notify); }, 1, 0},
        {"Get_Scanner_Power_State", [] { return Get_Scanner_Power_State(); }, TAVRIN_POWER_ONLINE,
         TAVRIN_POWER_OFFLINE},
        {"Get_Scanner_Info", [&] { return Get_Scanner_Info(TAVRIN_INFO_MODEL, text); }, 1, 0},
        {"Get_Scanner_Statistics", [&] { return Get_Scanner_Statistics(TAVRIN_STAT_FORMS, &value); }, 1, 0},
        {"Get_Scanner_Status", [&] { return Get_Scanner_Status(0, &value); }, 1, 0},
        {"Set_Validation", [] { return Set_Validation("PAID"); }, 1, 0},
        {"Scanner_Cmd", [&] { return Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &results); }, 1, 0},
        {"Set_Image_Data_Format", [&] { return Set_Image_Data_Format(&g4); }, 1, 0},
        {"Write_Data_Files", [&] { return Write_Data_Files(folder.c_str(), "W", "000001", "A", "B"); }, 0,
         std::nullopt},
        {"Parse_MICR",
         [&] {
             parsed.micr_status = TAVRIN_MICR_GOOD;
             return Parse_MICR(results.micr_text, 0, &parsed);
         },
         1, 0},
        {"Reset_Scanner", [] { return Reset_Scanner(); }, 1, 0},
    };

    // The files a good session writes.
    for (const session_step& step : session) {
        ASSERT_EQ(step.call(), step.success) << step.what;
    }
    const auto good_files = contents(temp.path());
    ASSERT_EQ(good_files.size(), 2U);

    int failures = 0;
    for (std::size_t k = 0; k < session.size(); ++k) {
        for (long n = 0;; ++n) {
            plug_builtin();
            fs::remove_all(temp.path());
            fs::create_directory(temp.path());
            for (std::size_t j = 0; j < k; ++j) {
                ASSERT_EQ(session[j].call(), session[j].success) << session[j].what;
            }
            allocation_failed = false;
            allocations_before_failure = n;
            allocation_armed = true;
            const std::int32_t result = session[k].call();
            allocation_armed = false;
            if (!allocation_failed) break; // the step makes fewer than n + 1 allocations
            ++failures;
            const char* what = session[k].what;
            if (session[k].failure) {
                EXPECT_TRUE(result == session[k].success || result == *session[k].failure)
                    << what << ", allocation " << n << ": " << result;
            }
            // Each file there is one a good session writes, whole.
            for (const auto& [name, bytes] : contents(temp.path())) {
                const auto good = good_files.find(name);
                EXPECT_TRUE(good != good_files.end() && good->second == bytes)
                    << what << ", allocation " << n << ": " << name;
            }
            // The client goes on: opens again and repeats the step.
            EXPECT_EQ(Init_Scanner(&notify), 1) << what << ", allocation " << n;
            if (k > 1) {
                EXPECT_EQ(session[k].call(), session[k].success) << what << ", allocation " << n << ", again";
            }
        }
    }
    EXPECT_GT(failures, 0) << "no export allocated anything: the interposed operator new is not in use";
}

} // namespace
} // namespace tavrin::testing
