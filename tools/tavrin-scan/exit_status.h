// Exit statuses of tavrin-scan and the error that carries one to main().
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin_scan {

// Part of the tool's interface: scripts test these, so the numbers never move.
enum class exit_status : int {
    ok = 0,
    internal = 1,     // an unexpected fault of the tool itself
    usage = 2,        // bad options or arguments
    no_scanner = 3,   // no scanner found
    device = 4,       // the scanner or a library call failed
    file = 5,         // an image file or the output folder could not be written
    misread = 6,      // a MICR line was misread or could not be split (images are still written)
    feeder_empty = 7, // the feeder ran out before the documents asked for
    interrupted = 130 // stopped by Ctrl-C (SIGINT) or SIGTERM between documents
};

inline int code(exit_status s) { return static_cast<int>(s); }

// The text of --help's footer and of the README's table.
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
