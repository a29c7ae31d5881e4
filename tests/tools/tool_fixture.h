// A fresh folder per test and the tool's scenario files.
#pragma once

#include "tool_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace tavrin_scan::testing {

namespace fs = std::filesystem;

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/tavrin-scan-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    static std::string scenario(const std::string& name) { return std::string(TAVRIN_SCAN_DATA) + "/" + name; }
    static std::string picture(const std::string& name) { return std::string(TAVRIN_SCAN_DATA) + "/" + name; }

    // Every name in `folder`, hidden ones included.
    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir;
};

} // namespace tavrin_scan::testing
