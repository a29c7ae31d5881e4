// The subcommands of tavrin-scan. Each returns the exit status of a run
// that went as planned and throws tool_error for one that did not.
#pragma once

#include "exit_status.h"
#include "report.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrin_scan {

struct scan_options {
    int count = 1; // 0: until the feeder is empty
    bool micr = false;
    std::optional<std::string> print_text;
    bool print_time = false;
    std::string out = ".";
    std::string name = "W";
    bool overwrite = false;
    std::vector<std::string> formats{"bmp", "g4"};
    int sides = 2;
};

exit_status run_info(report& out);
exit_status run_status(report& out);
exit_status run_scan(report& out, const scan_options& options);
exit_status run_micr(report& out);
exit_status run_print(report& out, const std::string& text);
exit_status run_reset(report& out);
// No lines: one line per line of standard input.
exit_status run_parse_micr(report& out, const std::vector<std::string>& lines);
exit_status run_watch(report& out);

} // namespace tavrin_scan
