// The virtual USB backend: a bus of virtual devices, each an endpoint list in
// front of a device_model, with a clock that is real or simulated and a fault
// hook that can spoil any transfer. Chosen at run time like the libusb one.
// The devices it shows come from device sources: the fixed lists set by
// set_devices, and any source added (a followed scenario file).
#pragma once

#include "usb/device_access.h"
#include "virtual/device_model.h"
#include "virtual/scenario.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    std::vector<endpoint_desc> endpoints;      // [0] is the control endpoint
    std::shared_ptr<device_model> model;       // null: a device that never answers
    open_refusal refused = open_refusal::none; // listed, but opening it fails so
};

// The endpoint list a scanner of `product` shows (control, 0x01, 0x81, and
// 0x86 on the product that has it), all bulk.
std::vector<endpoint_desc> scanner_endpoints(std::uint16_t product);
// The scanner `model` answers, refusing to be opened as its scenario says.
virtual_device scanner_device(std::shared_ptr<scanner_model> model);

// One device as plugged into the bus, and whether it is still there. A
// source makes a new one each time a device is plugged in; once unplugged it
// stays unplugged, so the endpoints the host still holds fail from then on.
struct plugged_device {
    explicit plugged_device(virtual_device d) : desc(std::move(d)) {}
    const virtual_device desc;
    std::atomic<bool> present{true};
};

// Where devices on the bus come from. The bus calls a source with its own
// lock held, from whichever thread enumerates, watches or transfers; a
// source tells of a change of its devices by returning true, which the bus
// counts as an arrival or removal for change watches.
class device_source {
public:
    virtual ~device_source() = default;
    // Brings the devices up to date, before each enumeration and each look
    // of a change watch. True when they changed.
    virtual bool refresh() = 0;
    // Appends the devices shown now under `cls`, in order.
    virtual void add_devices(usb::interface_class cls, std::vector<std::shared_ptr<plugged_device>>& out) const = 0;
    // Before each OUT transfer (a command) to a present `dev`, whichever
    // source it is from. True when the source's devices changed.
    virtual bool before_transfer(const plugged_device& /*dev*/) { return false; }
    // `dev` (already marked absent) was unplugged by a fault; a source that
    // shows it drops it.
    virtual void unplugged(const plugged_device& dev) = 0;
    // How often a waiting change watch calls refresh(); nullopt when every
    // change comes through the bus's own calls.
    virtual std::optional<std::chrono::milliseconds> poll_interval() const { return std::nullopt; }
};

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
// transfer of the bus from 0). Runs on the thread doing the transfer; the
// record holds what is known before the transfer (its end, outcome and IN
// bytes are not filled in).
using fault_hook = std::function<transfer_fault(const transfer_record& about_to_run, std::size_t index)>;

class virtual_bus final : public usb::usb_backend {
public:
    explicit virtual_bus(bool simulated_time);
    ~virtual_bus() override;

    // The devices each interface class shows, in order, before those of the
    // added sources. Changing them counts as an arrival or removal for
    // change watches.
    void set_devices(usb::interface_class cls, std::vector<virtual_device> devices);
    // Shows `source`'s devices too, after the fixed lists and the sources
    // added before it.
    void add_source(std::shared_ptr<device_source> source);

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

private:
    class bus_endpoint;
    class bus_device_object;
    class bus_watch;
    class fixed_devices;
    using device_list = std::vector<std::shared_ptr<plugged_device>>;

    device_list list(usb::interface_class cls);
    usb::transfer_result run_transfer(const std::shared_ptr<plugged_device>& dev, std::uint8_t address,
                                      std::span<std::uint8_t> buffer, int timeout_ms);
    // What a transfer moves; `fault` already decided.
    usb::transfer_result move(const std::shared_ptr<plugged_device>& dev, std::uint8_t address,
                              std::span<std::uint8_t> buffer, int timeout_ms, const transfer_fault& fault);
    bool wait_change(std::uint64_t& seen, int max_wait_ms);
    std::uint64_t current_generation();
    void wait_out(int ms);
    // Asks every source to refresh; counts a change.
    void refresh_locked();
    void unplug_locked(const std::shared_ptr<plugged_device>& dev);
    void changed_locked();

    const bool simulated_;
    std::atomic<std::int64_t> sim_now_ms_{0};
    const std::int64_t real_start_ms_;

    mutable std::mutex mutex_;
    std::condition_variable change_cv_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<fixed_devices> fixed_;
    std::vector<std::shared_ptr<device_source>> sources_; // fixed_ first
    fault_hook hook_;
    bool recording_ = false;
    std::size_t transfer_index_ = 0;
    std::vector<transfer_record> log_;
};

} // namespace tavrin::virt
