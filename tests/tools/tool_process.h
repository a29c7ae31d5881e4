// Runs the built tavrin-scan as a child process with pipes on its standard
// streams, as a user's shell or script would.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_scan::testing {

struct tool_run {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    // Standard output as JSON Lines; fails the test on a line that is not JSON.
    std::vector<nlohmann::json> objects() const;
};

class tool_process {
public:
    // `environment`: NAME=VALUE entries added to the child's environment (in
    // place of inherited ones of the same names), from which
    // TAVRIN_VIRTUAL_SCANNER is removed first. `terminal_stderr`: the
    // child's standard error is a pseudo terminal. `in_child` runs in the
    // child just before the program starts, under the pid the program keeps.
    tool_process(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                 bool terminal_stderr = false, const std::function<void()>& in_child = {});
    ~tool_process();
    tool_process(const tool_process&) = delete;
    tool_process& operator=(const tool_process&) = delete;

    void write_input(const std::string& text); // then closes standard input
    // The next line of standard output, waiting at most timeout_ms.
    std::optional<std::string> read_line(int timeout_ms);
    // Waits at most timeout_ms until standard error holds `text`.
    bool wait_for_error(const std::string& text, int timeout_ms);
    void send(int signal);
    // Reads to the end of both streams and waits for the exit.
    tool_run finish();

private:
    bool pump(int timeout_ms); // false when nothing more can come
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string out_seen_;
    std::string err_buffer_;
};

tool_run run_tool(const std::vector<std::string>& args, const std::string& input = {},
                  const std::vector<std::string>& environment = {});

} // namespace tavrin_scan::testing
