#include "interrupts.h"

#include "exit_status.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin_scan::interrupts {

namespace {

// The signals wait blocked in every thread the program starts, for the
// watching thread to take them from this descriptor.
int signal_fd = -1;
// A thread that was there before main() (a USB library's own) may still get
// one: the handler passes it on through this pipe, one byte per signal.
int signal_pipe[2] = {-1, -1};
// Readable once a first interrupt came.
int wake_pipe[2] = {-1, -1};
std::atomic<bool> stop_asked{false};
std::atomic<bool> first_ends{false};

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

[[noreturn]] void end_at_once(const char* message) {
    {
        std::lock_guard guard(shared().lock);
        for (const auto& folder : shared().folders) {
            // The library may be adding a file meanwhile: a few rounds.
            std::error_code ec;
            for (int round = 0; round < 5 && std::filesystem::exists(folder, ec); ++round)
                std::filesystem::remove_all(folder, ec);
        }
    }
    say(message);
    ::_exit(code(exit_status::interrupted));
}

// Waits for the next signal, from either way in; false when it cannot.
bool next_signal() {
    for (;;) {
        pollfd ways[2] = {{signal_fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        if (::poll(ways, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if ((ways[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
        }
        if ((ways[1].revents & POLLIN) != 0) {
            char byte = 0;
            if (::read(signal_pipe[0], &byte, 1) == 1) return true;
        }
        if (((ways[0].revents | ways[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    }
}

void watching() {
    int seen = 0;
    while (next_signal()) {
        if (first_ends) end_at_once("interrupted");
        if (++seen > 1) end_at_once("interrupted again: stopped at once");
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
    signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signal_fd < 0) throw tool_error(exit_status::internal, "cannot take the interrupt signals");
}

void watch() { std::thread(watching).detach(); }

bool requested() { return stop_asked; }

void end_at_first() { first_ends = true; }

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
