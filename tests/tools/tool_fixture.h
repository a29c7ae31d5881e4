// A fresh folder per test and the tool's scenario files.
#pragma once

#include "temp_folder.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace tavrin_scan::testing {

namespace fs = std::filesystem;

class ToolTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A test may take the folder's rights away: back, so that it can go.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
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

    tavrin::testing::temp_folder folder;
    fs::path dir = folder.path();
};

} // namespace tavrin_scan::testing
