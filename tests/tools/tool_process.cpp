#include "tool_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin_scan::testing {

std::vector<nlohmann::json> tool_run::objects() const {
    std::vector<nlohmann::json> list;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        if (!j.is_discarded()) list.push_back(std::move(j));
    }
    return list;
}

tool_process::tool_process(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           bool terminal_stderr, const std::function<void()>& in_child) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int terminal = -1;
    int terminal_side = -1;
    if (terminal_stderr) {
        if (::openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminal_side, F_SETFD, FD_CLOEXEC);
        err[0] = terminal;
        err[1] = terminal_side;
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> argv_text{TAVRIN_SCAN_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An entry given replaces the inherited one of its name: the first of a
    // name is the one a program sees.
    auto given = [&](const char* entry) {
        for (const auto& e : environment) {
            const std::size_t name = e.find('=') + 1;
            if (std::strncmp(entry, e.c_str(), name) == 0) return true;
        }
        return false;
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TAVRIN_VIRTUAL_SCANNER=", 23) != 0 && !given(*e)) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::setsid();
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (in_child) {
            try {
                in_child();
            } catch (...) {
                ::_exit(126);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

tool_process::~tool_process() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) ::close(fd);
}

void tool_process::write_input(const std::string& text) {
    std::signal(SIGPIPE, SIG_IGN); // a child that ends early must not end the test
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in_);
    in_ = -1;
}

bool tool_process::pump(int timeout_ms) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    if (fds.empty()) return false;
    if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return true;
    for (auto& p : fds) {
        if (p.revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        int& fd = p.fd == out_ ? out_ : err_;
        if (n <= 0) { // end of stream (a pseudo terminal reports EIO)
            ::close(fd);
            fd = -1;
            continue;
        }
        (p.fd == out_ ? out_buffer_ : err_buffer_).append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> tool_process::read_line(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto newline = out_buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = out_buffer_.substr(0, newline);
            out_seen_ += out_buffer_.substr(0, newline + 1);
            out_buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pump(static_cast<int>(left.count()));
    }
}

bool tool_process::wait_for_error(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (err_buffer_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || err_ < 0) return false;
        pump(static_cast<int>(left.count()));
    }
    return true;
}

void tool_process::send(int signal) { ::kill(pid_, signal); }

tool_run tool_process::finish() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    // Bounded, so a hung child fails the test instead of the whole run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(1000);
    int status = 0;
    if (out_ >= 0 || err_ >= 0) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    tool_run run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = out_seen_ + out_buffer_;
    run.err = err_buffer_;
    return run;
}

tool_run run_tool(const std::vector<std::string>& args, const std::string& input,
                  const std::vector<std::string>& environment) {
    tool_process p(args, environment);
    p.write_input(input);
    return p.finish();
}

} // namespace tavrin_scan::testing
