// Exit statuses of tavrin-scan and the error that carries one to main().
#pragma once

#include <span>
#include <stdexcept>
#include <string>

namespace tavrin_scan {

// Part of the tool's interface: scripts test these, so the numbers never
// move. What each means is said once, in exit_meanings().
enum class exit_status : int {
    ok = 0,
    internal = 1,
    usage = 2,
    no_scanner = 3,
    device = 4,
    file = 5,
    misread = 6,
    feeder_empty = 7,
    x9_fault = 8,
    checks_failed = 9,
    interrupted = 130
};

inline int code(exit_status s) { return static_cast<int>(s); }

struct exit_meaning {
    exit_status status;
    const char* meaning;
};

// The one table of exit statuses, in order: --help's list and the man page's
// EXIT STATUS section are made from it.
std::span<const exit_meaning> exit_meanings();

// The table as the top-level --help shows it.
std::string exit_status_help();

// One failure, already worded for the user; main() prints it on one line.
class tool_error : public std::runtime_error {
public:
    tool_error(exit_status status, const std::string& message) : std::runtime_error(message), status_(status) {}
    exit_status status() const { return status_; }

private:
    exit_status status_;
};

} // namespace tavrin_scan
