#include "virtual/virtual_bus.h"

#include "virtual/scanner_model.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavrin::virt {

using usb::transfer_outcome;
using usb::transfer_result;

namespace {

// A transfer that completes without moving a byte still took a bus frame;
// on simulated time this is what makes a device that answers only with
// zero-length packets use up the host's deadline.
constexpr int empty_transfer_ms = 1;
// A device object counts at most this many devices (its count is a byte).
constexpr std::size_t max_device_count = 255;
// The default control endpoint every device has.
constexpr std::uint8_t control_address = 0x00;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool is_in(std::uint8_t address) { return (address & direction_in) != 0; }

// A refused open as a real stack would report it, named by the scenario's
// own word for it.
usb::open_failure failure_of(open_refusal refusal) {
    usb::open_failure f;
    f.step = "virtual scanner";
    switch (refusal) {
    case open_refusal::none: break;
    case open_refusal::access:
        f.problem = usb::open_problem::access;
        f.error = "open_error \"access\"";
        break;
    case open_refusal::busy:
        f.problem = usb::open_problem::busy;
        f.error = "open_error \"busy\"";
        break;
    case open_refusal::no_device:
        f.problem = usb::open_problem::no_device;
        f.error = "open_error \"no_device\"";
        break;
    case open_refusal::io:
        f.problem = usb::open_problem::io;
        f.error = "open_error \"io\"";
        break;
    }
    return f;
}

} // namespace

std::vector<endpoint_desc> scanner_endpoints(std::uint16_t product) {
    std::vector<endpoint_desc> eps{{control_address, usb::attributes_control},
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
    d.refused = model->open_error();
    d.model = std::move(model);
    return d;
}

class virtual_bus::bus_endpoint final : public usb::endpoint {
public:
    bus_endpoint(virtual_bus& bus, std::shared_ptr<plugged_device> dev, endpoint_desc desc)
        : bus_(bus), dev_(std::move(dev)), desc_(desc) {}
    std::uint8_t address() const override { return desc_.address; }
    std::uint8_t attributes() const override { return desc_.attributes; }
    transfer_result transfer(std::span<std::uint8_t> buffer, int timeout_ms) override {
        return bus_.run_transfer(dev_, desc_.address, buffer, timeout_ms);
    }

private:
    virtual_bus& bus_;
    std::shared_ptr<plugged_device> dev_;
    endpoint_desc desc_;
};

class virtual_bus::bus_device_object final : public usb::device_object {
public:
    bus_device_object(virtual_bus& bus, usb::interface_class cls) : bus_(bus), cls_(cls) {}
    ~bus_device_object() override { close(); }

    int device_count() override {
        return static_cast<int>(std::min<std::size_t>(bus_.list(cls_).size(), max_device_count));
    }
    bool open(int index) override {
        close();
        failure_ = {};
        auto devices = bus_.list(cls_);
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
            failure_.problem = usb::open_problem::not_listed;
            return false;
        }
        auto dev = devices[static_cast<std::size_t>(index)];
        if (dev->desc.refused != open_refusal::none || !dev->present) {
            if (dev->present) {
                failure_ = failure_of(dev->desc.refused);
            } else {
                failure_.problem = usb::open_problem::no_device;
                failure_.step = "virtual scanner";
                failure_.error = "unplugged";
            }
            failure_.vendor_id = dev->desc.vendor;
            failure_.product_id = dev->desc.product;
            return false;
        }
        open_ = dev;
        for (const auto& e : dev->desc.endpoints) owned_.push_back(std::make_unique<bus_endpoint>(bus_, dev, e));
        for (const auto& e : owned_) list_.push_back(e.get());
        return true;
    }
    usb::open_failure last_open_failure() const override { return failure_; }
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
    std::shared_ptr<plugged_device> open_;
    usb::open_failure failure_;
    std::vector<std::unique_ptr<bus_endpoint>> owned_;
    std::vector<usb::endpoint*> list_;
};

class virtual_bus::bus_watch final : public usb::change_watch {
public:
    explicit bus_watch(virtual_bus& bus) : bus_(bus), seen_(bus.current_generation()) {}
    bool wait_for_change(int max_wait_ms) override { return bus_.wait_change(seen_, max_wait_ms); }

private:
    virtual_bus& bus_;
    std::uint64_t seen_;
};

// The lists set by set_devices; they change only through the bus's calls.
class virtual_bus::fixed_devices final : public device_source {
public:
    void set(usb::interface_class cls, std::vector<virtual_device> devices) {
        auto& list = of(cls);
        for (auto& d : list) d->present = false;
        list.clear();
        for (auto& d : devices) list.push_back(std::make_shared<plugged_device>(std::move(d)));
    }
    bool refresh() override { return false; }
    void add_devices(usb::interface_class cls, device_list& out) const override {
        const auto& list = cls == usb::interface_class::primary ? primary_ : fallback_;
        out.insert(out.end(), list.begin(), list.end());
    }
    void unplugged(const plugged_device& dev) override {
        for (auto* list : {&primary_, &fallback_}) std::erase_if(*list, [&](const auto& d) { return d.get() == &dev; });
    }

private:
    device_list& of(usb::interface_class cls) { return cls == usb::interface_class::primary ? primary_ : fallback_; }
    device_list primary_, fallback_;
};

virtual_bus::virtual_bus(bool simulated_time)
    : simulated_(simulated_time), real_start_ms_(steady_ms()),
      fixed_(std::make_shared<fixed_devices>()), sources_{fixed_} {}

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

void virtual_bus::changed_locked() {
    ++generation_;
    change_cv_.notify_all();
}

void virtual_bus::set_devices(usb::interface_class cls, std::vector<virtual_device> devices) {
    std::lock_guard lock(mutex_);
    fixed_->set(cls, std::move(devices));
    changed_locked();
}

void virtual_bus::add_source(std::shared_ptr<device_source> source) {
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
    if (sources_.back()->refresh()) changed_locked();
}

void virtual_bus::refresh_locked() {
    bool changed = false;
    for (const auto& s : sources_) changed = s->refresh() || changed;
    if (changed) changed_locked();
}

void virtual_bus::unplug_locked(const std::shared_ptr<plugged_device>& dev) {
    if (!dev->present) return;
    dev->present = false;
    for (const auto& s : sources_) s->unplugged(*dev);
    changed_locked();
}

virtual_bus::device_list virtual_bus::list(usb::interface_class cls) {
    std::lock_guard lock(mutex_);
    refresh_locked();
    device_list result;
    for (const auto& s : sources_) s->add_devices(cls, result);
    return result;
}

std::uint64_t virtual_bus::current_generation() {
    std::lock_guard lock(mutex_);
    refresh_locked();
    return generation_;
}

bool virtual_bus::wait_change(std::uint64_t& seen, int max_wait_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(max_wait_ms, 0));
    std::unique_lock lock(mutex_);
    for (;;) {
        refresh_locked();
        if (generation_ != seen) {
            seen = generation_;
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::chrono::steady_clock::duration step = deadline - now;
        for (const auto& s : sources_)
            if (auto poll = s->poll_interval()) step = std::min<std::chrono::steady_clock::duration>(step, *poll);
        change_cv_.wait_for(lock, step);
    }
}

std::unique_ptr<usb::device_object> virtual_bus::create(usb::interface_class cls) {
    return std::make_unique<bus_device_object>(*this, cls);
}

std::unique_ptr<usb::change_watch> virtual_bus::watch_changes() { return std::make_unique<bus_watch>(*this); }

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

transfer_result virtual_bus::run_transfer(const std::shared_ptr<plugged_device>& dev, std::uint8_t address,
                                          std::span<std::uint8_t> buffer, int timeout_ms) {
    const bool in = is_in(address);
    fault_hook hook;
    std::size_t index = 0;
    bool recording = false;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
        index = transfer_index_++;
        recording = recording_;
    }
    // A record is built only for the hook or the log: with neither, a
    // transfer copies nothing.
    std::optional<transfer_record> rec;
    if (hook || recording) {
        rec.emplace();
        rec->start_ms = now_ms();
        rec->address = address;
        rec->requested = buffer.size();
        rec->timeout_ms = timeout_ms;
        if (!in) rec->data.assign(buffer.begin(), buffer.end());
    }
    const transfer_fault fault = hook ? hook(*rec, index) : transfer_fault{};
    const transfer_result result = move(dev, address, buffer, timeout_ms, fault);
    if (!recording) return result;

    rec->end_ms = now_ms();
    rec->outcome = result.outcome;
    if (in) rec->data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.moved));
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(*rec));
    return result;
}

transfer_result virtual_bus::move(const std::shared_ptr<plugged_device>& dev, std::uint8_t address,
                                  std::span<std::uint8_t> buffer, int timeout_ms, const transfer_fault& fault) {
    const bool in = is_in(address);
    transfer_result result{transfer_outcome::completed, 0};
    device_model* model = dev->desc.model.get();
    auto time_out = [&] {
        wait_out(timeout_ms);
        result = {transfer_outcome::timed_out, 0};
    };

    const auto condition = model != nullptr ? model->condition(address) : endpoint_condition::normal;
    if (fault.kind == fault_kind::vanish || condition == endpoint_condition::gone) {
        std::lock_guard lock(mutex_);
        unplug_locked(dev);
    } else if (dev->present && !in) {
        // A source that follows a file lets an edit take effect for the open
        // device from the next command on: every exchange begins with an OUT
        // transfer, and the reads of its answer look at nothing.
        std::lock_guard lock(mutex_);
        bool changed = false;
        for (const auto& s : sources_) changed = s->before_transfer(*dev) || changed;
        if (changed) changed_locked();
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
    return result;
}

} // namespace tavrin::virt
