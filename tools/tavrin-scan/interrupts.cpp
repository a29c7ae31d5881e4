#include "interrupts.h"

#include "exit_status.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin_scan::interrupts {

namespace {

// Written by the handler (one byte per signal), read by the watching thread.
int signal_pipe[2] = {-1, -1};
// Readable once a first interrupt came.
int wake_pipe[2] = {-1, -1};
std::atomic<bool> stop_asked{false};

// Never destroyed: the watching thread may still use it while the program
// ends.
struct shared_state {
    std::mutex lock;
    std::string first_notice = "finishing the current step";
    std::vector<std::string> folders;
};
shared_state& shared() {
    static auto* s = new shared_state;
    return *s;
}

void on_signal(int) {
    const int saved = errno;
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void say(const std::string& text) {
    // The progress line, if any, is cleared first so the message stands alone.
    const std::string line = (::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "") + ("tavrin-scan: " + text + "\n");
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void end_at_once() {
    {
        std::lock_guard guard(shared().lock);
        for (const auto& folder : shared().folders) {
            // The library may be adding a file meanwhile: a few rounds.
            std::error_code ec;
            for (int round = 0; round < 5 && std::filesystem::exists(folder, ec); ++round)
                std::filesystem::remove_all(folder, ec);
        }
    }
    say("interrupted again: stopped at once");
    ::_exit(code(exit_status::interrupted));
}

void watching() {
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    int seen = 0;
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (++seen > 1) end_at_once();
        stop_asked = true;
        const char wake = 'w';
        [[maybe_unused]] const ssize_t w = ::write(wake_pipe[1], &wake, 1);
        std::string notice;
        {
            std::lock_guard guard(shared().lock);
            notice = shared().first_notice;
        }
        if (!notice.empty()) say("interrupted: " + notice + "; interrupt again to stop at once");
    }
}

} // namespace

void hold() {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0 || ::pipe2(wake_pipe, O_CLOEXEC) != 0)
        throw tool_error(exit_status::internal, "cannot make a pipe for the interrupt handling");
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch() { std::thread(watching).detach(); }

bool requested() { return stop_asked; }

int wake_descriptor() { return wake_pipe[0]; }

void set_first_notice(std::string notice) {
    std::lock_guard guard(shared().lock);
    shared().first_notice = std::move(notice);
}

void add_unfinished_folder(const std::string& path) {
    std::lock_guard guard(shared().lock);
    shared().folders.push_back(path);
}

void remove_unfinished_folder(const std::string& path) {
    std::lock_guard guard(shared().lock);
    auto& folders = shared().folders;
    folders.erase(std::remove(folders.begin(), folders.end(), path), folders.end());
}

} // namespace tavrin_scan::interrupts
