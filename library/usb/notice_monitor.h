// Device-change notices: one monitor thread, running only while at least one
// registration exists, calls each registered client's device_changed on
// arrival or removal of a scanner-vendor device.
#pragma once

#include "tavrin_dll.h"
#include "usb/device_access.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::usb {

class notice_monitor;

// Withdraws its registration when destroyed or reset. Once the withdrawal
// returns, no callback for it runs or will run.
class notice_registration {
public:
    notice_registration() = default;
    notice_registration(notice_registration&& other) noexcept;
    notice_registration& operator=(notice_registration&& other) noexcept;
    notice_registration(const notice_registration&) = delete;
    notice_registration& operator=(const notice_registration&) = delete;
    ~notice_registration() { reset(); }
    void reset();
    bool active() const { return monitor_ != nullptr; }

private:
    friend class notice_monitor;
    notice_registration(notice_monitor* monitor, const Tavrin_Device_Notify* notify)
        : monitor_(monitor), notify_(notify) {}
    notice_monitor* monitor_ = nullptr;
    const Tavrin_Device_Notify* notify_ = nullptr;
};

class notice_monitor {
public:
    notice_monitor() = default;
    ~notice_monitor();
    notice_monitor(const notice_monitor&) = delete;
    notice_monitor& operator=(const notice_monitor&) = delete;

    // Registers `notify` for changes from now on. A null notify, a notify
    // without callback, or a backend that cannot watch gives an inactive
    // registration. The same record registered twice is told once. Throws
    // when its thread cannot start (std::system_error) or memory runs out,
    // and then leaves nothing registered.
    notice_registration add(usb_backend& backend, const Tavrin_Device_Notify* notify);

    // True while the monitor thread runs (for tests).
    bool running() const;

private:
    friend class notice_registration;
    void remove(const Tavrin_Device_Notify* notify);
    void run();
    // One wait of the thread, and the notices after it; false once stopped.
    bool deliver_next();
    void stop_thread();

    mutable std::mutex mutex_;  // guards clients_, stop_, thread_ handle
    std::mutex delivery_mutex_; // held while callbacks run
    std::vector<const Tavrin_Device_Notify*> clients_;
    std::unique_ptr<change_watch> watch_;
    std::thread thread_;
    bool stop_ = false;
};

} // namespace tavrin::usb
