#include "usb/notice_monitor.h"

#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tavrin::usb {

namespace {
// How long one wait of the monitor thread may last before it looks at its
// stop flag again; bounds the time a withdrawal takes.
constexpr int monitor_wait_ms = 100;
} // namespace

notice_registration::notice_registration(notice_registration&& other) noexcept
    : monitor_(std::exchange(other.monitor_, nullptr)), notify_(std::exchange(other.notify_, nullptr)) {}

notice_registration& notice_registration::operator=(notice_registration&& other) noexcept {
    if (this != &other) {
        reset();
        monitor_ = std::exchange(other.monitor_, nullptr);
        notify_ = std::exchange(other.notify_, nullptr);
    }
    return *this;
}

void notice_registration::reset() {
    if (monitor_ != nullptr) {
        monitor_->remove(notify_);
        monitor_ = nullptr;
        notify_ = nullptr;
    }
}

notice_monitor::~notice_monitor() { stop_thread(); }

notice_registration notice_monitor::add(usb_backend& backend, const Tavrin_Device_Notify* notify) {
    if (notify == nullptr || notify->device_changed == nullptr) return {};
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
        // The watch is made here, before add returns, so that every change
        // after the registration is seen and none before it.
        auto watch = backend.watch_changes();
        if (!watch) return {};
        clients_.push_back(notify);
        watch_ = std::move(watch);
        stop_ = false;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            // No thread, no registration: the caller is told by the
            // exception, and nothing of this one stays behind.
            clients_.pop_back();
            watch_.reset();
            throw;
        }
    } else {
        clients_.push_back(notify);
    }
    return notice_registration(this, notify);
}

bool notice_monitor::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

void notice_monitor::remove(const Tavrin_Device_Notify* notify) {
    bool last = false;
    {
        // Taking the delivery lock waits out a callback in progress.
        std::lock_guard delivery(delivery_mutex_);
        std::lock_guard lock(mutex_);
        auto it = std::find(clients_.begin(), clients_.end(), notify);
        if (it != clients_.end()) clients_.erase(it);
        last = clients_.empty();
    }
    if (last) stop_thread();
}

void notice_monitor::stop_thread() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    watch_.reset();
}

void notice_monitor::run() {
    for (;;) {
        try {
            if (!deliver_next()) return;
        } catch (...) {
            // An exception here would end the client's process. Whatever it
            // was (an allocation, most likely) may pass: try again a moment
            // later.
            diagnostics::report("notice", "watching for device changes failed; trying again");
            std::this_thread::sleep_for(std::chrono::milliseconds(monitor_wait_ms));
        }
    }
}

bool notice_monitor::deliver_next() {
    change_watch* watch = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        watch = watch_.get();
    }
    if (!watch->wait_for_change(monitor_wait_ms)) return true;
    std::lock_guard delivery(delivery_mutex_);
    std::vector<const Tavrin_Device_Notify*> targets;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        for (const auto* n : clients_)
            if (std::find(targets.begin(), targets.end(), n) == targets.end()) targets.push_back(n);
    }
    for (const auto* n : targets) n->device_changed(n->context);
    return true;
}

} // namespace tavrin::usb
