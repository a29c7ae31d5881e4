// The one thread that calls tavrin_dll. The library's state is process-wide
// and a scanner does one thing at a time, so every call is made here, one job
// at a time; a job offered while another runs is refused at once (the caller
// answers 409), never queued.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrin_agent {

class scanner_worker {
public:
    struct scanner_state {
        bool present = false;
        std::string model; // empty when unknown
    };
    // `changed` is called on the worker's thread whenever the scanner
    // arrives or goes (the state after the change).
    explicit scanner_worker(std::function<void(const scanner_state&)> changed);
    ~scanner_worker(); // finishes the running job, then stops
    scanner_worker(const scanner_worker&) = delete;
    scanner_worker& operator=(const scanner_worker&) = delete;

    // Opens the scanner and registers for device-change notices; returns once
    // that is done.
    void start();

    // Runs `job` on the worker and waits for it; false (job not run) while
    // another job runs or waits. A device change being handled delays the
    // job, it does not refuse it.
    bool try_run(const std::function<void()>& job);

    // The scanner's state as last seen (from any thread).
    scanner_state state() const;
    // A fresh look at the scanner, on the worker's thread only (inside a
    // job): after a failed command, since an unplug shows there first.
    void recheck();

private:
    void loop();
    void on_power_change(int change);
    static void on_notice(void* self);

    std::function<void(const scanner_state&)> changed_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* job_ = nullptr;
    bool busy_ = false; // a job runs or waits to
    bool notice_ = false;
    bool stop_ = false;
    std::uint64_t finished_ = 0;
    scanner_state state_;
    std::thread thread_;
};

} // namespace tavrin_agent
