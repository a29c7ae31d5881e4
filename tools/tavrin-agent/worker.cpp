#include "worker.h"

#include "scanner.h"

#include "tavrin_dll.h"

#include <csignal>

namespace tavrin_agent {

namespace {

// The library keeps its registration until the process ends, so its
// notices go through this table, which forgets the worker when it stops.
std::mutex notice_mutex;
scanner_worker* notice_worker = nullptr;
Tavrin_Device_Notify notice_target{nullptr, nullptr};

} // namespace

scanner_worker::scanner_worker(std::function<void(const scanner_state&)> changed) : changed_(std::move(changed)) {}

scanner_worker::~scanner_worker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(notice_mutex);
    if (notice_worker == this) notice_worker = nullptr;
}

void scanner_worker::on_notice(void*) {
    // The library's monitor thread: only hand the notice over.
    std::lock_guard held(notice_mutex);
    scanner_worker* w = notice_worker;
    if (w == nullptr) return;
    {
        std::lock_guard lock(w->mutex_);
        w->notice_ = true;
    }
    w->wake_.notify_all();
}

void scanner_worker::start() {
    const bool started = try_run([this] {
        {
            std::lock_guard held(notice_mutex);
            notice_worker = this;
        }
        notice_target = {&scanner_worker::on_notice, nullptr};
        const bool present = Init_Scanner(&notice_target) == 1;
        // Never a library call under mutex_: the notice callback takes it
        // from inside the library's monitor.
        std::string model = present ? tavrin_scan::query_info(TAVRIN_INFO_MODEL).value_or("") : "";
        std::lock_guard lock(mutex_);
        state_.present = present;
        state_.model = std::move(model);
    });
    (void)started; // nothing else runs before start
}

void scanner_worker::loop() {
    // Stop signals belong to the main thread's sigwait, never to a USB wait.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || job_ != nullptr || notice_; });
        if (job_ != nullptr) {
            const auto* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            job_ = nullptr;
            busy_ = false;
            ++finished_;
            done_.notify_all();
            continue;
        }
        if (stop_) return;
        if (notice_) {
            // A job offered meanwhile waits for this look at the scanner
            // (short) rather than being refused: the scanner is not busy
            // with anyone's request.
            notice_ = false;
            lock.unlock();
            on_power_change(Get_Scanner_Power_State());
            lock.lock();
        }
    }
}

bool scanner_worker::try_run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread(&scanner_worker::loop, this);
    if (busy_ || stop_) return false;
    busy_ = true;
    job_ = &job;
    const std::uint64_t ticket = finished_ + 1;
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ >= ticket; });
    return true;
}

scanner_worker::scanner_state scanner_worker::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void scanner_worker::recheck() { on_power_change(Get_Scanner_Power_State()); }

void scanner_worker::on_power_change(int change) {
    if (change == TAVRIN_POWER_NO_CHANGE) return;
    scanner_state now;
    now.present = change == TAVRIN_POWER_ONLINE;
    if (now.present) now.model = tavrin_scan::query_info(TAVRIN_INFO_MODEL).value_or("");
    {
        std::lock_guard lock(mutex_);
        if (state_.present == now.present && state_.model == now.model) return;
        state_ = now;
    }
    changed_(now);
}

} // namespace tavrin_agent
