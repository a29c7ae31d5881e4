// What the fuzz targets share: a scratch folder, a failed check that stops
// the run with its reason, and a fresh library in front of a virtual bus on
// simulated time.
#pragma once

#include "api/library_state.h"
#include "virtual/virtual_bus.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace tavrin::fuzz {

// A finding: says which property broke and aborts, so libFuzzer keeps the
// input that broke it.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// A folder of this process's own under $TMPDIR, made on first use and
// removed when the process exits normally.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// Removes everything inside `dir` and leaves the folder itself.
inline void empty_dir(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
}

// A fresh library load whose backend is `bus` (simulated time, so no input
// waits out a real timeout).
inline std::shared_ptr<virt::virtual_bus> fresh_library() {
    // The load's own backend is replaced at once: let it be the cheapest
    // there is (a scenario file that is not there) rather than a libusb
    // context or the built-in scanner's drawn cheque.
    ::setenv("TAVRIN_VIRTUAL_SCANNER", (scratch_dir() / "no-scenario.json").c_str(), 1);
    api::reload();
    auto bus = std::make_shared<virt::virtual_bus>(/*simulated_time=*/true);
    api::install_backend(bus);
    return bus;
}

} // namespace tavrin::fuzz
