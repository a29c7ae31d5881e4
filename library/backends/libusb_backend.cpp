// libusb-1.0 behind the device access seam. libusb's status and error codes
// become the three transfer outcomes here and nowhere else.
//
// One libusb context serves the backend and everything it hands out; device
// objects and watches hold it, so it ends (libusb_exit) only after the last
// of them. The client's thread transfers while the monitor thread waits for
// hotplug events on the same context, so every wait goes through libusb's
// thread-safe event handling: whichever thread holds the event lock
// completes the other's transfers and callbacks.
#include "backends/libusb_backend.h"

#include "diagnostics/diagnostics.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace tavrin::usb {

namespace {

// The seam reports 0 to 255 present devices.
constexpr std::size_t max_listed_devices = 255;
// Endpoints kept per open device, the control endpoint included; a scanner
// has four.
constexpr std::size_t max_endpoints = 64;
// Interfaces claimed per open device.
constexpr std::size_t max_claimed_interfaces = 32;
constexpr std::uint8_t control_endpoint_address = 0x00;
// How often the polling watch compares the device list.
constexpr int poll_interval_ms = 100;

using steady = std::chrono::steady_clock;

// libusb waits without limit for a timeout of 0; the seam asks for that with
// a negative timeout, and a timeout of 0 there means "hardly at all".
unsigned int libusb_timeout(int timeout_ms) {
    if (timeout_ms < 0) return 0;
    return static_cast<unsigned int>(std::max(timeout_ms, 1));
}

transfer_outcome outcome_of(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return transfer_outcome::completed;
    case LIBUSB_TRANSFER_TIMED_OUT: return transfer_outcome::timed_out;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED: // only cancelled here when event handling broke
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_NO_DEVICE:
    case LIBUSB_TRANSFER_OVERFLOW: break;
    }
    return transfer_outcome::failed;
}

// A failed transfer's status, kept apart in the diagnostics: the seam folds
// them into one outcome.
const char* failure_name(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_ERROR: return "LIBUSB_TRANSFER_ERROR (I/O error)";
    case LIBUSB_TRANSFER_STALL: return "LIBUSB_TRANSFER_STALL (the endpoint stalled)";
    case LIBUSB_TRANSFER_NO_DEVICE: return "LIBUSB_TRANSFER_NO_DEVICE (the device is gone)";
    case LIBUSB_TRANSFER_OVERFLOW: return "LIBUSB_TRANSFER_OVERFLOW (the device sent more than was asked)";
    case LIBUSB_TRANSFER_CANCELLED: return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT: break;
    }
    return "failed";
}

const char* direction(std::uint8_t address) { return (address & address_in) != 0 ? "IN" : "OUT"; }

open_problem problem_of(int libusb_error) {
    switch (libusb_error) {
    case LIBUSB_ERROR_ACCESS: return open_problem::access;
    case LIBUSB_ERROR_BUSY: return open_problem::busy;
    case LIBUSB_ERROR_NO_DEVICE: return open_problem::no_device;
    default: return open_problem::io;
    }
}

timeval to_timeval(steady::duration left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left - seconds);
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(seconds.count());
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(us.count());
    return tv;
}

// The libusb context, from first use until the last object using it is gone.
class libusb_session {
public:
    static std::shared_ptr<libusb_session> start() {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
        // The library prints nothing, libusb included.
        libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        return std::shared_ptr<libusb_session>(new libusb_session(ctx));
    }
    ~libusb_session() { libusb_exit(ctx_); }
    libusb_session(const libusb_session&) = delete;
    libusb_session& operator=(const libusb_session&) = delete;

    libusb_context* context() const { return ctx_; }

private:
    explicit libusb_session(libusb_context* ctx) : ctx_(ctx) {}
    libusb_context* ctx_;
};

bool listed_before(libusb_device* a, libusb_device* b) {
    const auto bus_a = libusb_get_bus_number(a);
    const auto bus_b = libusb_get_bus_number(b);
    if (bus_a != bus_b) return bus_a < bus_b;
    return libusb_get_device_address(a) < libusb_get_device_address(b);
}

// Puts a reference to every present scanner-vendor device into `out`, in bus
// and address order so that the indices are stable from one enumeration to
// the next. Other vendors' devices are left out, so they never stop a search.
// Returns how many; the caller unreferences them.
std::size_t list_vendor_devices(libusb_context* ctx, std::span<libusb_device*> out) {
    libusb_device** all = nullptr;
    const ssize_t total = libusb_get_device_list(ctx, &all);
    if (total < 0) return 0;
    std::size_t count = 0;
    for (ssize_t i = 0; i < total && count < out.size(); ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(all[i], &desc) != LIBUSB_SUCCESS) continue;
        if (desc.idVendor != scanner_vendor_id) continue;
        out[count++] = libusb_ref_device(all[i]);
    }
    libusb_free_device_list(all, 1);
    std::sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count), listed_before);
    return count;
}

void unref_all(std::span<libusb_device*> devices) {
    for (auto*& device : devices) {
        libusb_unref_device(device);
        device = nullptr;
    }
}

class libusb_device_object;

class libusb_endpoint final : public endpoint {
public:
    libusb_endpoint() = default;
    void assign(libusb_device_object* owner, std::uint8_t address, std::uint8_t attributes) {
        owner_ = owner;
        address_ = address;
        attributes_ = attributes;
    }
    std::uint8_t address() const override { return address_; }
    std::uint8_t attributes() const override { return attributes_; }
    transfer_result transfer(std::span<std::uint8_t> buffer, int timeout_ms) override;

private:
    libusb_device_object* owner_ = nullptr;
    std::uint8_t address_ = 0;
    std::uint8_t attributes_ = 0;
};

class libusb_device_object final : public device_object {
public:
    explicit libusb_device_object(std::shared_ptr<libusb_session> session) : session_(std::move(session)) {}
    ~libusb_device_object() override {
        close();
        unref_all(listed());
    }
    libusb_device_object(const libusb_device_object&) = delete;
    libusb_device_object& operator=(const libusb_device_object&) = delete;

    int device_count() override {
        enumerate();
        return static_cast<int>(listed_count_);
    }

    bool open(int index) override {
        close();
        failure_ = {};
        if (!enumerated_) enumerate();
        if (index < 0 || static_cast<std::size_t>(index) >= listed_count_) {
            failure_.problem = open_problem::not_listed;
            return false;
        }
        if (!open_listed(listed_[static_cast<std::size_t>(index)])) {
            close();
            return false;
        }
        return true;
    }

    open_failure last_open_failure() const override { return failure_; }

    std::uint16_t vendor_id() const override { return vendor_; }
    std::uint16_t product_id() const override { return product_; }

    std::span<endpoint* const> endpoints() override { return {endpoint_list_.data(), endpoint_count_}; }

    void close() override {
        if (handle_ != nullptr) {
            for (std::size_t i = 0; i < claimed_count_; ++i)
                libusb_release_interface(handle_, claimed_[i]); // fails harmlessly once the device is gone
            libusb_close(handle_);
            handle_ = nullptr;
        }
        if (transfer_ != nullptr) {
            libusb_free_transfer(transfer_);
            transfer_ = nullptr;
        }
        claimed_count_ = 0;
        endpoint_count_ = 0;
        vendor_ = 0;
        product_ = 0;
    }

    // One bulk or interrupt transfer on the open device. Waits through the
    // context's event handling until libusb reports the transfer done; on
    // timeout libusb cancels it and reports it only once it is reaped.
    transfer_result transfer(std::uint8_t address, std::uint8_t attributes, std::span<std::uint8_t> buffer,
                             int timeout_ms) {
        if (handle_ == nullptr || transfer_ == nullptr) return {transfer_outcome::failed, 0};
        if (attributes != attributes_bulk && attributes != attributes_interrupt) return {transfer_outcome::failed, 0};
        if (buffer.size() > static_cast<std::size_t>(INT_MAX)) return {transfer_outcome::failed, 0};

        completion done;
        const int length = static_cast<int>(buffer.size());
        const unsigned int timeout = libusb_timeout(timeout_ms);
        if (attributes == attributes_bulk)
            libusb_fill_bulk_transfer(transfer_, handle_, address, buffer.data(), length, on_done, &done, timeout);
        else
            libusb_fill_interrupt_transfer(transfer_, handle_, address, buffer.data(), length, on_done, &done, timeout);
        if (const int r = libusb_submit_transfer(transfer_); r != LIBUSB_SUCCESS) {
            diagnostics::report("usb", "%s 0x%02X: libusb_submit_transfer: %s", direction(address), address,
                                libusb_error_name(r));
            return {transfer_outcome::failed, 0};
        }

        libusb_context* ctx = session_->context();
        while (!done.finished.load(std::memory_order_acquire)) {
            const int r = libusb_handle_events_completed(ctx, &done.for_libusb);
            // Event handling itself broke: cancel, then still wait for the
            // callback, so the transfer never outlives this call.
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer_);
        }
        const auto moved = static_cast<std::size_t>(std::clamp(transfer_->actual_length, 0, length));
        const transfer_outcome outcome = outcome_of(transfer_->status);
        if (outcome == transfer_outcome::failed)
            diagnostics::report("usb", "%s 0x%02X: %s", direction(address), address, failure_name(transfer_->status));
        return {outcome, moved};
    }

private:
    // The callback runs on whichever thread handles events (the monitor's,
    // possibly), while the transferring thread waits. libusb reads
    // `for_libusb` only under its own event locks; the transferring thread
    // reads `finished`, whose release store also publishes the transfer's
    // status and length.
    struct completion {
        int for_libusb = 0;
        std::atomic<bool> finished{false};
    };

    static void LIBUSB_CALL on_done(libusb_transfer* transfer) {
        auto* done = static_cast<completion*>(transfer->user_data);
        done->for_libusb = 1;
        done->finished.store(true, std::memory_order_release);
    }

    std::span<libusb_device*> listed() { return {listed_.data(), listed_count_}; }

    void enumerate() {
        unref_all(listed());
        listed_count_ = list_vendor_devices(session_->context(), listed_);
        enumerated_ = true;
    }

    // Notes why opening failed; gives false.
    bool fail(int libusb_error, const char* step) {
        failure_.problem = problem_of(libusb_error);
        failure_.step = step;
        failure_.error = libusb_error_name(libusb_error);
        return false;
    }

    bool open_listed(libusb_device* device) {
        libusb_device_descriptor desc{};
        if (const int r = libusb_get_device_descriptor(device, &desc); r != LIBUSB_SUCCESS)
            return fail(r, "libusb_get_device_descriptor");
        failure_.vendor_id = desc.idVendor;
        failure_.product_id = desc.idProduct;
        if (const int r = libusb_open(device, &handle_); r != LIBUSB_SUCCESS) {
            handle_ = nullptr;
            return fail(r, "libusb_open");
        }
        // Not every platform can detach a kernel driver; claiming then tells.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        transfer_ = libusb_alloc_transfer(0);
        if (transfer_ == nullptr) return fail(LIBUSB_ERROR_NO_MEM, "libusb_alloc_transfer");

        libusb_config_descriptor* config = nullptr;
        if (const int r = libusb_get_active_config_descriptor(device, &config); r != LIBUSB_SUCCESS)
            return fail(r, "libusb_get_active_config_descriptor");
        const bool claimed = walk_interfaces(*config);
        libusb_free_config_descriptor(config);
        if (!claimed) return false;

        vendor_ = desc.idVendor;
        product_ = desc.idProduct;
        return true;
    }

    // Claims every interface and lists the endpoints of each one's first
    // altsetting after the control endpoint.
    bool walk_interfaces(const libusb_config_descriptor& config) {
        add_endpoint(control_endpoint_address, attributes_control);
        for (std::uint8_t i = 0; i < config.bNumInterfaces; ++i) {
            const libusb_interface& interface = config.interface[i];
            if (interface.num_altsetting < 1) continue;
            const libusb_interface_descriptor& first = interface.altsetting[0];
            if (claimed_count_ == claimed_.size()) return fail(LIBUSB_ERROR_OVERFLOW, "more interfaces than are kept");
            if (const int r = libusb_claim_interface(handle_, first.bInterfaceNumber); r != LIBUSB_SUCCESS)
                return fail(r, "libusb_claim_interface");
            claimed_[claimed_count_++] = first.bInterfaceNumber;
            for (std::uint8_t e = 0; e < first.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = first.endpoint[e];
                add_endpoint(ep.bEndpointAddress, static_cast<std::uint8_t>(ep.bmAttributes & attributes_type_mask));
            }
        }
        return true;
    }

    void add_endpoint(std::uint8_t address, std::uint8_t attributes) {
        if (endpoint_count_ == endpoint_store_.size()) return;
        endpoint_store_[endpoint_count_].assign(this, address, attributes);
        endpoint_list_[endpoint_count_] = &endpoint_store_[endpoint_count_];
        ++endpoint_count_;
    }

    std::shared_ptr<libusb_session> session_;
    std::array<libusb_device*, max_listed_devices> listed_{};
    std::size_t listed_count_ = 0;
    bool enumerated_ = false;
    open_failure failure_;

    libusb_device_handle* handle_ = nullptr;
    libusb_transfer* transfer_ = nullptr; // reused: one transfer at a time
    std::uint16_t vendor_ = 0;
    std::uint16_t product_ = 0;
    std::array<std::uint8_t, max_claimed_interfaces> claimed_{};
    std::size_t claimed_count_ = 0;
    std::array<libusb_endpoint, max_endpoints> endpoint_store_{};
    std::array<endpoint*, max_endpoints> endpoint_list_{};
    std::size_t endpoint_count_ = 0;
};

transfer_result libusb_endpoint::transfer(std::span<std::uint8_t> buffer, int timeout_ms) {
    if (owner_ == nullptr) return {transfer_outcome::failed, 0};
    return owner_->transfer(address_, attributes_, buffer, timeout_ms);
}

// Changes reported by libusb's hotplug callbacks. The callback runs on
// whichever thread handles events (possibly the client's, inside a
// transfer), so it only counts.
class hotplug_watch final : public change_watch {
public:
    // Null when libusb refuses the registration.
    static std::unique_ptr<hotplug_watch> start(std::shared_ptr<libusb_session> session) {
        std::unique_ptr<hotplug_watch> watch(new hotplug_watch(std::move(session)));
        // No LIBUSB_HOTPLUG_ENUMERATE: devices already present are no change.
        const int r = libusb_hotplug_register_callback(
            watch->session_->context(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
            scanner_vendor_id, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, on_change, watch.get(),
            &watch->handle_);
        if (r != LIBUSB_SUCCESS) return nullptr;
        watch->registered_ = true;
        return watch;
    }

    ~hotplug_watch() override {
        if (!registered_) return;
        libusb_context* ctx = session_->context();
        libusb_hotplug_deregister_callback(ctx, handle_);
        // libusb calls hotplug callbacks with the event lock held and skips
        // deregistered ones; taking the lock once waits out a callback that
        // may still be running on another thread with a pointer to us.
        libusb_lock_events(ctx);
        libusb_unlock_events(ctx);
    }
    hotplug_watch(const hotplug_watch&) = delete;
    hotplug_watch& operator=(const hotplug_watch&) = delete;

    bool wait_for_change(int max_wait_ms) override {
        const auto deadline = steady::now() + std::chrono::milliseconds(std::max(max_wait_ms, 0));
        libusb_context* ctx = session_->context();
        for (;;) {
            const unsigned int now = changes_.load();
            if (now != seen_) {
                seen_ = now;
                return true;
            }
            const auto left = deadline - steady::now();
            if (left <= steady::duration::zero()) return false;
            timeval tv = to_timeval(left);
            libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
        }
    }

private:
    explicit hotplug_watch(std::shared_ptr<libusb_session> session) : session_(std::move(session)) {}

    static int LIBUSB_CALL on_change(libusb_context*, libusb_device*, libusb_hotplug_event, void* user_data) {
        static_cast<hotplug_watch*>(user_data)->changes_.fetch_add(1);
        return 0; // stay registered
    }

    std::shared_ptr<libusb_session> session_;
    libusb_hotplug_callback_handle handle_{};
    bool registered_ = false;
    std::atomic<unsigned int> changes_{0};
    unsigned int seen_ = 0;
};

// Changes found by comparing the scanner-vendor devices present, for
// platforms without hotplug.
class polling_watch final : public change_watch {
public:
    explicit polling_watch(std::shared_ptr<libusb_session> session) : session_(std::move(session)) {
        last_count_ = take(last_);
    }

    bool wait_for_change(int max_wait_ms) override {
        const auto deadline = steady::now() + std::chrono::milliseconds(std::max(max_wait_ms, 0));
        for (;;) {
            std::array<std::uint32_t, max_listed_devices> present{};
            const std::size_t count = take(present);
            if (count != last_count_ ||
                !std::equal(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(count), last_.begin())) {
                last_ = present;
                last_count_ = count;
                return true;
            }
            const auto left = deadline - steady::now();
            if (left <= steady::duration::zero()) return false;
            std::this_thread::sleep_for(std::min<steady::duration>(left, std::chrono::milliseconds(poll_interval_ms)));
        }
    }

private:
    // Bus and address of each present device, in list order: the bus above
    // the address, which takes one byte (USB addresses are 1 to 127).
    static constexpr unsigned address_bits = 8;
    std::size_t take(std::array<std::uint32_t, max_listed_devices>& ids) {
        std::array<libusb_device*, max_listed_devices> devices{};
        const std::size_t count = list_vendor_devices(session_->context(), devices);
        for (std::size_t i = 0; i < count; ++i)
            ids[i] = (std::uint32_t{libusb_get_bus_number(devices[i])} << address_bits) |
                     libusb_get_device_address(devices[i]);
        unref_all({devices.data(), count});
        return count;
    }

    std::shared_ptr<libusb_session> session_;
    std::array<std::uint32_t, max_listed_devices> last_{};
    std::size_t last_count_ = 0;
};

class libusb_backend final : public usb_backend {
public:
    explicit libusb_backend(libusb_backend_options options) : options_(options) {}

    std::unique_ptr<device_object> create(interface_class) override {
        // Both interface classes list the same devices: every device of the
        // scanner vendor.
        auto s = session();
        if (!s) return nullptr;
        return std::make_unique<libusb_device_object>(std::move(s));
    }

    void pause(int ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    std::unique_ptr<change_watch> watch_changes() override {
        auto s = session();
        if (!s) return nullptr;
        if (options_.poll_for_changes || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0)
            return std::make_unique<polling_watch>(std::move(s));
        return hotplug_watch::start(std::move(s));
    }

private:
    std::shared_ptr<libusb_session> session() {
        std::lock_guard lock(mutex_);
        if (!session_) session_ = libusb_session::start();
        return session_;
    }

    libusb_backend_options options_;
    std::mutex mutex_; // the watch is made on one thread, device objects on another
    std::shared_ptr<libusb_session> session_;
};

} // namespace

std::shared_ptr<usb_backend> make_libusb_backend(libusb_backend_options options) {
    return std::make_shared<libusb_backend>(options);
}

} // namespace tavrin::usb
