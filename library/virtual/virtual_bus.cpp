#include "virtual/virtual_bus.h"

#include "virtual/scanner_model.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace tavrin::virt {

using usb::transfer_outcome;
using usb::transfer_result;

namespace {

// How often a change watch looks at a followed scenario file.
constexpr int scenario_poll_ms = 250;
// A transfer that completes without moving a byte still took a bus frame;
// on simulated time this is what makes a device that answers only with
// zero-length packets use up the host's deadline.
constexpr int empty_transfer_ms = 1;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool is_in(std::uint8_t address) { return (address & 0x80) != 0; }

} // namespace

struct virtual_bus::plugged {
    explicit plugged(virtual_device d) : desc(std::move(d)) {}
    virtual_device desc;
    std::atomic<bool> present{true};
};

std::vector<endpoint_desc> scanner_endpoints(std::uint16_t product) {
    std::vector<endpoint_desc> eps{{0x00, usb::attributes_control},
                                   {command_address, usb::attributes_bulk},
                                   {response_address, usb::attributes_bulk}};
    if (product == product_with_image_endpoint) eps.push_back({image_address, usb::attributes_bulk});
    return eps;
}

virtual_device scanner_device(std::shared_ptr<scanner_model> model) {
    virtual_device d;
    d.vendor = usb::scanner_vendor_id;
    d.product = model->product_id();
    d.endpoints = scanner_endpoints(d.product);
    d.model = std::move(model);
    return d;
}

namespace {

class virtual_endpoint final : public usb::endpoint {
public:
    virtual_endpoint(virtual_bus& bus, std::shared_ptr<virtual_bus::plugged> dev, endpoint_desc desc)
        : bus_(bus), dev_(std::move(dev)), desc_(desc) {}
    std::uint8_t address() const override { return desc_.address; }
    std::uint8_t attributes() const override { return desc_.attributes; }
    transfer_result transfer(std::span<std::uint8_t> buffer, int timeout_ms) override {
        return bus_.run_transfer(dev_, desc_.address, buffer, timeout_ms);
    }

private:
    virtual_bus& bus_;
    std::shared_ptr<virtual_bus::plugged> dev_;
    endpoint_desc desc_;
};

class virtual_device_object final : public usb::device_object {
public:
    virtual_device_object(virtual_bus& bus, usb::interface_class cls) : bus_(bus), cls_(cls) {}
    ~virtual_device_object() override { close(); }

    int device_count() override { return static_cast<int>(std::min<std::size_t>(bus_.list(cls_).size(), 255)); }
    bool open(int index) override {
        close();
        auto devices = bus_.list(cls_);
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return false;
        auto dev = devices[static_cast<std::size_t>(index)];
        if (!dev->desc.openable || !dev->present) return false;
        open_ = dev;
        for (const auto& e : dev->desc.endpoints) owned_.push_back(std::make_unique<virtual_endpoint>(bus_, dev, e));
        for (const auto& e : owned_) list_.push_back(e.get());
        return true;
    }
    std::uint16_t vendor_id() const override { return open_ ? open_->desc.vendor : 0; }
    std::uint16_t product_id() const override { return open_ ? open_->desc.product : 0; }
    std::span<usb::endpoint* const> endpoints() override { return list_; }
    void close() override {
        list_.clear();
        owned_.clear();
        open_.reset();
    }

private:
    virtual_bus& bus_;
    usb::interface_class cls_;
    std::shared_ptr<virtual_bus::plugged> open_;
    std::vector<std::unique_ptr<virtual_endpoint>> owned_;
    std::vector<usb::endpoint*> list_;
};

class virtual_watch final : public usb::change_watch {
public:
    explicit virtual_watch(virtual_bus& bus) : bus_(bus), seen_(bus.current_generation()) {}
    bool wait_for_change(int max_wait_ms) override { return bus_.wait_change(seen_, max_wait_ms); }

private:
    virtual_bus& bus_;
    std::uint64_t seen_;
};

} // namespace

virtual_bus::virtual_bus(bool simulated_time) : simulated_(simulated_time), real_start_ms_(steady_ms()) {}

virtual_bus::~virtual_bus() = default;

std::int64_t virtual_bus::now_ms() const { return simulated_ ? sim_now_ms_.load() : steady_ms() - real_start_ms_; }

void virtual_bus::wait_out(int ms) {
    if (ms <= 0) return;
    if (simulated_)
        sim_now_ms_ += ms;
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void virtual_bus::pause(int ms) { wait_out(ms); }

void virtual_bus::set_devices(usb::interface_class cls, std::vector<virtual_device> devices) {
    std::lock_guard lock(mutex_);
    auto& list = cls == usb::interface_class::primary ? primary_devices_ : fallback_devices_;
    for (auto& d : list) d->present = false;
    list.clear();
    for (auto& d : devices) list.push_back(std::make_shared<plugged>(std::move(d)));
    ++generation_;
    change_cv_.notify_all();
}

void virtual_bus::follow_scenario_file(std::filesystem::path file, std::shared_ptr<scanner_model> model) {
    std::lock_guard lock(mutex_);
    scenario_file_ = std::move(file);
    scenario_model_ = std::move(model);
    following_scenario_ = true;
    refresh_scenario_locked();
}

void virtual_bus::refresh_scenario_locked(bool only_if_changed) {
    if (!following_scenario_) return;
    // Size, times and inode, so that a file rewritten or replaced shows.
    file_stamp stamp;
    struct stat st {};
    if (::stat(scenario_file_.c_str(), &st) == 0)
        stamp = {static_cast<long long>(st.st_size), st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                 st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec, static_cast<long long>(st.st_ino)};
    if (only_if_changed && stamp == scenario_stamp_) return;
    scenario_stamp_ = stamp;
    bool attached = false;
    if (scenario_model_) {
        auto a = read_attached(scenario_file_);
        attached = a.value_or(false);
    }
    if (waiting_for_replug_) {
        if (attached) return;
        waiting_for_replug_ = false;
    }
    if (attached == (scenario_device_ != nullptr)) return;
    if (attached) {
        // Plugged in again: a fresh power-up, nothing left pending.
        scenario_model_->clear_pending();
        scenario_device_ = std::make_shared<plugged>(scanner_device(scenario_model_));
    } else {
        scenario_device_->present = false;
        scenario_device_.reset();
    }
    ++generation_;
    change_cv_.notify_all();
}

void virtual_bus::unplug_locked(const std::shared_ptr<plugged>& dev) {
    if (!dev->present) return;
    dev->present = false;
    for (auto* list : {&primary_devices_, &fallback_devices_})
        list->erase(std::remove(list->begin(), list->end(), dev), list->end());
    if (scenario_device_ == dev) {
        // The file still says attached; it plugs the scanner back once it
        // has said false and then true again.
        scenario_device_.reset();
        waiting_for_replug_ = true;
    }
    ++generation_;
    change_cv_.notify_all();
}

std::vector<std::shared_ptr<virtual_bus::plugged>> virtual_bus::list(usb::interface_class cls) {
    std::lock_guard lock(mutex_);
    refresh_scenario_locked();
    auto result = cls == usb::interface_class::primary ? primary_devices_ : fallback_devices_;
    if (scenario_device_) result.push_back(scenario_device_);
    return result;
}

std::uint64_t virtual_bus::current_generation() {
    std::lock_guard lock(mutex_);
    refresh_scenario_locked();
    return generation_;
}

bool virtual_bus::wait_change(std::uint64_t& seen, int max_wait_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(max_wait_ms, 0));
    std::unique_lock lock(mutex_);
    for (;;) {
        refresh_scenario_locked();
        if (generation_ != seen) {
            seen = generation_;
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto step = following_scenario_ ? std::min<std::chrono::steady_clock::duration>(
                                              deadline - now, std::chrono::milliseconds(scenario_poll_ms))
                                        : deadline - now;
        change_cv_.wait_for(lock, step);
    }
}

std::unique_ptr<usb::device_object> virtual_bus::create(usb::interface_class cls) {
    return std::make_unique<virtual_device_object>(*this, cls);
}

std::unique_ptr<usb::change_watch> virtual_bus::watch_changes() { return std::make_unique<virtual_watch>(*this); }

void virtual_bus::set_fault_hook(fault_hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void virtual_bus::record_transfers(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<transfer_record> virtual_bus::transfers() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void virtual_bus::clear_transfers() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

transfer_result virtual_bus::run_transfer(const std::shared_ptr<plugged>& dev, std::uint8_t address,
                                          std::span<std::uint8_t> buffer, int timeout_ms) {
    transfer_record rec;
    rec.start_ms = now_ms();
    rec.address = address;
    rec.requested = buffer.size();
    rec.timeout_ms = timeout_ms;
    const bool in = is_in(address);
    if (!in) rec.data.assign(buffer.begin(), buffer.end());

    fault_hook hook;
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
        index = transfer_index_++;
    }
    transfer_fault fault = hook ? hook(rec, index) : transfer_fault{};

    transfer_result result{transfer_outcome::completed, 0};
    device_model* model = dev->desc.model.get();
    auto time_out = [&] {
        wait_out(timeout_ms);
        result = {transfer_outcome::timed_out, 0};
    };

    device_model* model_now = dev->desc.model.get();
    const auto condition = model_now != nullptr ? model_now->condition(address) : endpoint_condition::normal;
    if (fault.kind == fault_kind::vanish || condition == endpoint_condition::gone) {
        std::lock_guard lock(mutex_);
        unplug_locked(dev);
    } else if (dev->present) {
        // An edit of the scenario file takes effect at once for the open scanner.
        std::lock_guard lock(mutex_);
        if (scenario_device_ == dev) refresh_scenario_locked(/*only_if_changed=*/true);
    }

    if (!dev->present || fault.kind == fault_kind::fail || condition == endpoint_condition::stalled) {
        result = {transfer_outcome::failed, 0};
    } else if (fault.kind == fault_kind::time_out || model == nullptr) {
        time_out();
    } else if (!in) {
        std::size_t taken = buffer.size();
        if (fault.kind == fault_kind::come_short) taken = std::min(fault.bytes, buffer.size());
        model->receive(address, std::span<const std::uint8_t>(buffer.data(), taken));
        result = {transfer_outcome::completed, taken};
    } else if (fault.kind == fault_kind::replace) {
        std::size_t n = std::min(fault.data.size(), buffer.size());
        std::copy_n(fault.data.begin(), n, buffer.begin());
        result = {transfer_outcome::completed, n};
    } else {
        std::span<std::uint8_t> target = buffer;
        if (fault.kind == fault_kind::split) target = buffer.first(std::min(fault.bytes, buffer.size()));
        auto moved = model->send(address, target);
        if (!moved && fault.kind != fault_kind::come_long) {
            time_out();
        } else {
            std::size_t n = moved.value_or(0);
            if (fault.kind == fault_kind::come_short) n = std::min(n, fault.bytes);
            if (fault.kind == fault_kind::come_long) {
                std::size_t extra = std::min(fault.data.size(), buffer.size() - n);
                std::copy_n(fault.data.begin(), extra, buffer.begin() + static_cast<std::ptrdiff_t>(n));
                n += extra;
            }
            result = {transfer_outcome::completed, n};
        }
    }

    if (in && result.outcome == transfer_outcome::completed && result.moved == 0) wait_out(empty_transfer_ms);
    rec.end_ms = now_ms();
    rec.outcome = result.outcome;
    if (in) rec.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.moved));
    std::lock_guard lock(mutex_);
    if (recording_) log_.push_back(std::move(rec));
    return result;
}

} // namespace tavrin::virt
