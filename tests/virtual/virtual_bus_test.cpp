// The virtual bus alone: the transfer record and the device sources.
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

namespace tavrin::virt {
namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t out_address = 0x01;
constexpr std::uint8_t in_address = 0x81;

// Answers each OUT transfer with the same bytes on the IN endpoint.
class echo_model final : public device_model {
public:
    void receive(std::uint8_t, std::span<const std::uint8_t> b) override { pending_.assign(b.begin(), b.end()); }
    std::optional<std::size_t> send(std::uint8_t, std::span<std::uint8_t> out) override {
        if (pending_.empty()) return std::nullopt;
        const std::size_t n = std::min(out.size(), pending_.size());
        std::copy_n(pending_.begin(), n, out.begin());
        pending_.clear();
        return n;
    }
    void clear_pending() override { pending_.clear(); }

private:
    bytes pending_;
};

virtual_device echo_device() {
    virtual_device d;
    d.vendor = usb::scanner_vendor_id;
    d.endpoints = {
        {0x00, usb::attributes_control}, {out_address, usb::attributes_bulk}, {in_address, usb::attributes_bulk}};
    d.model = std::make_shared<echo_model>();
    return d;
}

// Sends `b` and reads it back on the first device of the primary class.
void echo(virtual_bus& bus, bytes b) {
    auto object = bus.create(usb::interface_class::primary);
    ASSERT_TRUE(object->open(0));
    auto eps = object->endpoints();
    ASSERT_EQ(eps[1]->transfer(b, 100).outcome, usb::transfer_outcome::completed);
    bytes in(16);
    ASSERT_EQ(eps[2]->transfer(in, 200).moved, b.size());
}

// The hook sees each transfer before it runs whether or not the log is
// kept; the log holds transfers only while recording is on, with the IN
// bytes that arrived.
TEST(VirtualBusRecord, HookSeesEveryTransferTheLogOnlyWhileRecording) {
    virtual_bus bus(/*simulated_time=*/true);
    bus.set_devices(usb::interface_class::primary, {echo_device()});
    std::vector<transfer_record> seen;
    bus.set_fault_hook([&](const transfer_record& t, std::size_t) {
        seen.push_back(t);
        return transfer_fault{};
    });

    echo(bus, {1, 2, 3});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].address, out_address);
    EXPECT_EQ(seen[0].data, (bytes{1, 2, 3}));
    EXPECT_EQ(seen[0].timeout_ms, 100);
    EXPECT_EQ(seen[1].address, in_address);
    EXPECT_EQ(seen[1].requested, 16u);
    EXPECT_TRUE(seen[1].data.empty()) << "nothing has arrived before the transfer";
    EXPECT_TRUE(bus.transfers().empty());

    bus.record_transfers(true);
    echo(bus, {4, 5});
    bus.record_transfers(false);
    echo(bus, {6});
    const auto log = bus.transfers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data, (bytes{4, 5}));
    EXPECT_EQ(log[1].address, in_address);
    EXPECT_EQ(log[1].data, (bytes{4, 5}));
    EXPECT_EQ(log[1].outcome, usb::transfer_outcome::completed);
    EXPECT_EQ(seen.size(), 6u);
}

// A source that shows one device while `shown` is set.
class test_source final : public device_source {
public:
    bool shown = true;
    int unplugs = 0;
    int looks = 0; // before_transfer calls for its own device

    bool refresh() override {
        if (shown == (device_ != nullptr)) return false;
        if (shown) {
            device_ = std::make_shared<plugged_device>(echo_device());
        } else {
            device_->present = false;
            device_.reset();
        }
        return true;
    }
    void add_devices(usb::interface_class, std::vector<std::shared_ptr<plugged_device>>& out) const override {
        if (device_) out.push_back(device_);
    }
    bool before_transfer(const plugged_device& dev) override {
        if (&dev == device_.get()) ++looks;
        return false;
    }
    void unplugged(const plugged_device& dev) override {
        if (&dev != device_.get()) return;
        ++unplugs;
        device_.reset();
        shown = false; // stays away, as a scanner pulled out does
    }

private:
    std::shared_ptr<plugged_device> device_;
};

// An added source's devices follow the fixed lists; its changes reach a
// change watch; it is asked before each command (OUT transfer) to its
// device; an unplug fault on its device tells it, and the device stops
// showing.
TEST(VirtualBusSources, AddedSourceShowsItsDevicesAfterTheFixedLists) {
    virtual_bus bus(/*simulated_time=*/true);
    virtual_device fixed = echo_device();
    fixed.product = 1;
    bus.set_devices(usb::interface_class::primary, {fixed});
    auto source = std::make_shared<test_source>();
    bus.add_source(source);

    auto object = bus.create(usb::interface_class::primary);
    ASSERT_EQ(object->device_count(), 2);
    ASSERT_TRUE(object->open(0));
    EXPECT_EQ(object->product_id(), 1);
    ASSERT_TRUE(object->open(1));
    EXPECT_EQ(object->product_id(), 0);

    auto watch = bus.watch_changes();
    EXPECT_FALSE(watch->wait_for_change(0));
    source->shown = false;
    EXPECT_TRUE(watch->wait_for_change(0));
    EXPECT_EQ(object->device_count(), 1);
    source->shown = true;
    EXPECT_TRUE(watch->wait_for_change(0));

    ASSERT_TRUE(object->open(1));
    bytes b{7};
    EXPECT_EQ(object->endpoints()[1]->transfer(b, 100).outcome, usb::transfer_outcome::completed);
    EXPECT_EQ(source->looks, 1);
    // The answer's reads look at nothing: a source is asked once per command.
    bytes answer(1);
    EXPECT_EQ(object->endpoints()[2]->transfer(answer, 100).outcome, usb::transfer_outcome::completed);
    EXPECT_EQ(answer, b);
    EXPECT_EQ(source->looks, 1);
    bus.set_fault_hook([](const transfer_record&, std::size_t) { return transfer_fault{fault_kind::vanish, 0, {}}; });
    EXPECT_EQ(object->endpoints()[1]->transfer(b, 100).outcome, usb::transfer_outcome::failed);
    EXPECT_EQ(source->unplugs, 1);
    EXPECT_TRUE(watch->wait_for_change(0));
    EXPECT_EQ(object->device_count(), 1);
}

} // namespace
} // namespace tavrin::virt
