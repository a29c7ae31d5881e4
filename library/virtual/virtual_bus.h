// The virtual USB backend: a bus of virtual devices, each an endpoint list in
// front of a device_model, with a clock that is real or simulated and a fault
// hook that can spoil any transfer. Chosen at run time like the libusb one.
#pragma once

#include "usb/device_access.h"
#include "virtual/device_model.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::virt {

class scanner_model;

struct endpoint_desc {
    std::uint8_t address;
    std::uint8_t attributes;
};

struct virtual_device {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::vector<endpoint_desc> endpoints; // [0] is the control endpoint
    std::shared_ptr<device_model> model;  // null: a device that never answers
    bool openable = true;
};

// The endpoint list a scanner of `product` shows (control, 0x01, 0x81, and
// 0x86 on the product that has it), all bulk.
std::vector<endpoint_desc> scanner_endpoints(std::uint16_t product);
virtual_device scanner_device(std::shared_ptr<scanner_model> model);

enum class fault_kind {
    none,
    time_out,   // nothing moves; the transfer waits out its timeout
    fail,       // ends at once with a USB error, nothing moved
    come_short, // OUT: only `bytes` taken; IN: `bytes` arrive, the rest of that answer is lost
    come_long,  // IN: `data` arrives after the answer's bytes (as far as the buffer holds)
    split,      // IN: at most `bytes` now, the rest stays for the next transfer
    replace,    // IN: `data` arrives in place of the answer at the front
    vanish,     // the device is unplugged; this and every later transfer fail
};

struct transfer_fault {
    fault_kind kind = fault_kind::none;
    std::size_t bytes = 0;
    std::vector<std::uint8_t> data;
};

// One transfer as the bus saw it.
struct transfer_record {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::uint8_t address = 0;
    std::size_t requested = 0;      // buffer size
    std::vector<std::uint8_t> data; // OUT: bytes sent; IN: bytes moved
    usb::transfer_outcome outcome = usb::transfer_outcome::completed;
    int timeout_ms = 0;
};

// Decides the fault of the transfer about to run (`index` counts every
// transfer of the bus from 0). Runs on the thread doing the transfer.
using fault_hook = std::function<transfer_fault(const transfer_record& about_to_run, std::size_t index)>;

class virtual_bus final : public usb::usb_backend {
public:
    explicit virtual_bus(bool simulated_time);
    ~virtual_bus() override;

    // The devices each interface class shows, in order. Changing them counts
    // as an arrival or removal for change watches.
    void set_devices(usb::interface_class cls, std::vector<virtual_device> devices);
    // Shows `file`'s scanner while the file's "attached" member is true; the
    // member is read again at every enumeration and polled by change watches,
    // and each transfer to the open scanner looks whether the file changed,
    // so that setting it false unplugs the scanner at once. After an unplug
    // fault the scanner stays away until "attached" is seen false and then
    // true again. `model` is null when the scenario could not be read: no
    // scanner then.
    void follow_scenario_file(std::filesystem::path file, std::shared_ptr<scanner_model> model);

    void set_fault_hook(fault_hook hook);
    // Keeps a record of every transfer from now on (off at creation, so a
    // long-running client of the virtual scanner does not grow without end).
    void record_transfers(bool on);
    std::vector<transfer_record> transfers() const;
    void clear_transfers();

    bool simulated() const { return simulated_; }
    std::int64_t now_ms() const override;

    // usb_backend
    std::unique_ptr<usb::device_object> create(usb::interface_class cls) override;
    void pause(int ms) override;
    std::unique_ptr<usb::change_watch> watch_changes() override;

    // Internal to the bus's objects.
    struct plugged;
    std::vector<std::shared_ptr<plugged>> list(usb::interface_class cls);
    usb::transfer_result run_transfer(const std::shared_ptr<plugged>& dev, std::uint8_t address,
                                      std::span<std::uint8_t> buffer, int timeout_ms);
    bool wait_change(std::uint64_t& seen, int max_wait_ms);
    std::uint64_t current_generation();

private:
    void wait_out(int ms);
    // Reads "attached" again and plugs or unplugs to match. `only_if_changed`
    // skips the reading while the file's size and times are as last read.
    void refresh_scenario_locked(bool only_if_changed = false);
    void unplug_locked(const std::shared_ptr<plugged>& dev);

    const bool simulated_;
    std::atomic<std::int64_t> sim_now_ms_{0};
    const std::int64_t real_start_ms_;

    mutable std::mutex mutex_;
    std::condition_variable change_cv_;
    std::uint64_t generation_ = 0;
    std::vector<std::shared_ptr<plugged>> primary_devices_, fallback_devices_;
    std::filesystem::path scenario_file_;
    std::shared_ptr<scanner_model> scenario_model_;
    std::shared_ptr<plugged> scenario_device_;
    bool following_scenario_ = false;
    bool waiting_for_replug_ = false; // unplugged by a fault
    struct file_stamp {
        long long size = -1, mtime_ns = 0, ctime_ns = 0, inode = 0;
        friend bool operator==(const file_stamp&, const file_stamp&) = default;
    };
    file_stamp scenario_stamp_;
    fault_hook hook_;
    bool recording_ = false;
    std::size_t transfer_index_ = 0;
    std::vector<transfer_record> log_;
};

} // namespace tavrin::virt
