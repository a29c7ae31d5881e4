// The libusb backend on emulated USB devices: libusb's own enumeration,
// descriptor parsing, URB submission, timeout cancellation and hotplug run
// for real; the virtual scanner model answers the URBs.
#include "emulated_usb.h"

#include "usb/device_access.h"
#include "diagnostics/diagnostics.h"
#include "usb/frame.h"
#include "backends/libusb_backend.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrin::test {
namespace {

using usb::transfer_outcome;

// A lost URB would hang libusb's wait for ever; the alarm turns that into a
// failure.
constexpr unsigned int alarm_seconds = 5;
// The emulated node always polls ready, so libusb's event loop spins while it
// waits: keep every wait short.
constexpr int short_wait_ms = 50;
constexpr int notice_wait_ms = 2000;
constexpr int query_timeout_ms = 1000;
constexpr std::size_t answer_packet = 64;
constexpr std::uint16_t foreign_vendor = 0x046D;

const std::vector<std::uint8_t> info_request{0x1B, 0x03, 0x1B, 0x3F, 0x30}; // information, type 0

virt::scenario scenario_for(std::uint16_t product) {
    virt::scenario s = virt::builtin_scenario();
    s.product = product;
    return s;
}

std::vector<std::pair<int, int>> address_and_attributes(usb::device_object& device) {
    std::vector<std::pair<int, int>> list;
    for (usb::endpoint* ep : device.endpoints()) list.emplace_back(ep->address(), ep->attributes());
    return list;
}

usb::endpoint* find_endpoint(usb::device_object& device, std::uint8_t address) {
    for (usb::endpoint* ep : device.endpoints())
        if (ep->address() == address) return ep;
    return nullptr;
}

// Waits (bounded) for libusb's hotplug thread to catch up with the testbed.
bool eventually(const auto& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(notice_wait_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LibusbBackend : public ::testing::Test {
protected:
    void SetUp() override { bus = std::make_unique<emulated_bus>(); }
    void TearDown() override { close_scanner(); }

    // Plugs a scanner of `product`, answered by the built-in scenario's
    // model, and opens it through a fresh backend.
    void open_scanner(std::uint16_t product) {
        model = std::make_unique<virt::scanner_model>(scenario_for(product));
        scanner = &bus->plug(scanner_layout(product), model.get());
        scanner_backend = usb::make_libusb_backend();
        scanner_device = scanner_backend->create(usb::interface_class::primary);
        ASSERT_NE(scanner_device, nullptr);
        ASSERT_TRUE(scanner_device->open(0));
    }
    // The device and the backend, then the testbed, then the model it points at.
    void close_scanner() {
        scanner_device.reset();
        scanner_backend.reset();
        bus.reset();
        model.reset();
        scanner = nullptr;
    }

    // One query exchange: the request on 0x01, one 64-byte read on 0x81.
    static std::vector<std::uint8_t> query(usb::device_object& device) {
        std::vector<std::uint8_t> request = info_request;
        usb::transfer_result sent = find_endpoint(device, 0x01)->transfer(request, query_timeout_ms);
        EXPECT_EQ(sent.outcome, transfer_outcome::completed);
        EXPECT_EQ(sent.moved, request.size());
        std::vector<std::uint8_t> answer(answer_packet);
        usb::transfer_result got = find_endpoint(device, 0x81)->transfer(answer, query_timeout_ms);
        EXPECT_EQ(got.outcome, transfer_outcome::completed);
        answer.resize(got.moved);
        return answer;
    }

    hang_guard guard{alarm_seconds};
    std::unique_ptr<emulated_bus> bus;
    std::unique_ptr<virt::scanner_model> model;
    emulated_device* scanner = nullptr;
    std::shared_ptr<usb::usb_backend> scanner_backend;
    std::unique_ptr<usb::device_object> scanner_device;
};

// The search must see only the scanner vendor's devices, in both interface
// classes: a foreign device, even one with a scanner's product ID, is never
// listed and so can never stop the search.
TEST_F(LibusbBackend, ListsBothProductsAndNoForeignDevice) {
    bus->plug({foreign_vendor, 0x2401, {interface_spec{{{{0x01, bulk}, {0x81, bulk}}}}}}, nullptr);
    bus->plug(scanner_layout(0x2401), nullptr);
    bus->plug(scanner_layout(0x1201), nullptr);
    auto backend = usb::make_libusb_backend();

    for (auto cls : {usb::interface_class::primary, usb::interface_class::fallback}) {
        SCOPED_TRACE(cls == usb::interface_class::primary ? "primary" : "fallback");
        std::unique_ptr<usb::device_object> device = backend->create(cls);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->device_count(), 2);
        std::vector<int> products;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(device->open(i));
            EXPECT_EQ(device->vendor_id(), usb::scanner_vendor_id);
            products.push_back(device->product_id());
        }
        EXPECT_EQ(products, (std::vector<int>{0x2401, 0x1201}));

        // Out of range: nothing stays open from before.
        EXPECT_FALSE(device->open(2));
        EXPECT_EQ(device->vendor_id(), 0);
        EXPECT_EQ(device->product_id(), 0);
        EXPECT_TRUE(device->endpoints().empty());
    }
}

// Entry 0 is the control endpoint; then every endpoint of every interface's
// first altsetting with bmAttributes & 3, and every interface claimed.
TEST_F(LibusbBackend, EndpointListFollowsTheDescriptors) {
    const device_layout composite{0x0D04,
                                  0x3333,
                                  {interface_spec{{{{0x01, bulk}, {0x81, 0x05 /* isochronous, asynchronous sync */}},
                                                   {{0x02, bulk} /* altsetting 1: not listed */}}},
                                   interface_spec{{{{0x83, interrupt}}}}}};
    struct expected_device {
        const char* name;
        std::vector<std::pair<int, int>> endpoints;
        std::set<unsigned int> interfaces;
    };
    const std::vector<expected_device> cases{
        {"0x2401", {{0x00, 0}, {0x01, 2}, {0x81, 2}, {0x86, 2}}, {0}},
        {"0x1201", {{0x00, 0}, {0x01, 2}, {0x81, 2}}, {0}},
        {"two interfaces", {{0x00, 0}, {0x01, 2}, {0x81, 1}, {0x83, 3}}, {0, 1}},
    };
    std::vector<emulated_device*> devices{&bus->plug(scanner_layout(0x2401), nullptr),
                                          &bus->plug(scanner_layout(0x1201), nullptr), &bus->plug(composite, nullptr)};
    auto backend = usb::make_libusb_backend();
    auto device = backend->create(usb::interface_class::primary);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->device_count(), 3);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(device->open(static_cast<int>(i)));
        EXPECT_EQ(address_and_attributes(*device), cases[i].endpoints);
        EXPECT_EQ(devices[i]->claimed(), cases[i].interfaces);
        device->close();
        EXPECT_TRUE(devices[i]->claimed().empty());
        EXPECT_TRUE(device->endpoints().empty());
        EXPECT_EQ(device->product_id(), 0);
    }
}

// Both products answer the information query through libusb's bulk path with
// the virtual scanner's framed text.
TEST_F(LibusbBackend, QueryRoundTrip) {
    for (std::uint16_t product : {std::uint16_t{0x2401}, std::uint16_t{0x1201}}) {
        SCOPED_TRACE(product);
        close_scanner(); // one testbed at a time; a fresh one, so the product is scanner_device 0
        bus = std::make_unique<emulated_bus>();
        ASSERT_NO_FATAL_FAILURE(open_scanner(product));
        ASSERT_EQ(scanner_device->device_count(), 1);

        std::vector<std::uint8_t> answer = query(*scanner_device);
        ASSERT_EQ(usb::check_answer(answer), usb::frame_state::complete);
        const std::string text = virt::builtin_scenario().info.at(0);
        EXPECT_EQ(std::string(answer.begin() + 2, answer.end() - 1), "0" + text);
    }
}

// A read that times out is cancelled and reaped inside the call: no URB is
// left behind to swallow the next answer.
TEST_F(LibusbBackend, TimedOutReadIsCancelledAndReaped) {
    ASSERT_NO_FATAL_FAILURE(open_scanner(0x2401));

    for (std::uint8_t address : {std::uint8_t{0x81}, std::uint8_t{0x86}}) {
        SCOPED_TRACE(static_cast<int>(address));
        std::vector<std::uint8_t> buffer(answer_packet);
        usb::transfer_result r = find_endpoint(*scanner_device, address)->transfer(buffer, short_wait_ms);
        EXPECT_EQ(r.outcome, transfer_outcome::timed_out);
        EXPECT_EQ(r.moved, 0u);
        EXPECT_EQ(scanner->urbs_in_flight(), 0u);
    }
    std::vector<std::uint8_t> answer = query(*scanner_device);
    EXPECT_EQ(usb::check_answer(answer), usb::frame_state::complete);
}

// Unplugging ends a read that waits without limit with a failure, later
// transfers fail at once, and the device leaves the list.
TEST_F(LibusbBackend, RemovalDuringReadFailsTheRead) {
    ASSERT_NO_FATAL_FAILURE(open_scanner(0x2401));
    usb::endpoint* response = find_endpoint(*scanner_device, 0x81);
    usb::endpoint* command = find_endpoint(*scanner_device, 0x01);

    std::vector<std::uint8_t> buffer(answer_packet);
    auto read = std::async(std::launch::async, [&] { return response->transfer(buffer, -1); });
    ASSERT_TRUE(eventually([&] { return scanner->urbs_in_flight() == 1; }));
    bus->unplug(*scanner);
    usb::transfer_result r = read.get();
    EXPECT_EQ(r.outcome, transfer_outcome::failed);
    EXPECT_EQ(r.moved, 0u);

    std::vector<std::uint8_t> request = info_request;
    EXPECT_EQ(command->transfer(request, query_timeout_ms).outcome, transfer_outcome::failed);
    EXPECT_EQ(scanner->urbs_in_flight(), 0u);
    EXPECT_TRUE(eventually([&] { return scanner_device->device_count() == 0; }));
    scanner_device->close();
}

// A device another program holds does not open, and the backend says so as
// libusb does; nothing stays claimed.
TEST_F(LibusbBackend, ABusyDeviceSaysWhyItDoesNotOpen) {
    emulated_device& held = bus->plug(scanner_layout(0x2401), nullptr);
    held.refuse_claims(EBUSY);
    auto backend = usb::make_libusb_backend();
    auto device = backend->create(usb::interface_class::primary);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->device_count(), 1);
    EXPECT_EQ(device->last_open_failure().problem, usb::open_problem::none);
    EXPECT_FALSE(device->open(0));
    const usb::open_failure why = device->last_open_failure();
    EXPECT_EQ(why.problem, usb::open_problem::busy);
    EXPECT_STREQ(why.step, "libusb_claim_interface");
    EXPECT_STREQ(why.error, "LIBUSB_ERROR_BUSY");
    EXPECT_EQ(why.vendor_id, 0x0D04);
    EXPECT_EQ(why.product_id, 0x2401);
    EXPECT_EQ(device->vendor_id(), 0) << "nothing is open";
    EXPECT_TRUE(held.claimed().empty());

    EXPECT_FALSE(device->open(1));
    EXPECT_EQ(device->last_open_failure().problem, usb::open_problem::not_listed);
    held.refuse_claims(0);
    EXPECT_TRUE(device->open(0));
    EXPECT_EQ(device->last_open_failure().problem, usb::open_problem::none);
}

// The seam folds a stall, a gone device and an I/O error into one failed
// outcome; the diagnostics keep them apart.
TEST_F(LibusbBackend, FailedTransfersAreNamedInTheDiagnostics) {
    ASSERT_NO_FATAL_FAILURE(open_scanner(0x2401));
    struct failure_case {
        int urb_status;
        const char* line;
    };
    const failure_case cases[] = {
        {-EPIPE, "tavrin: usb: IN 0x81: LIBUSB_TRANSFER_STALL (the endpoint stalled)"},
        {-EPROTO, "tavrin: usb: IN 0x81: LIBUSB_TRANSFER_ERROR (I/O error)"},
        {-ENODEV, "tavrin: usb: IN 0x81: LIBUSB_TRANSFER_NO_DEVICE (the device is gone)"},
    };
    diagnostics::enable(true);
    for (const failure_case& c : cases) {
        scanner->fail_in_urbs(c.urb_status);
        std::vector<std::uint8_t> buffer(answer_packet);
        ::testing::internal::CaptureStderr();
        const usb::transfer_result r = find_endpoint(*scanner_device, 0x81)->transfer(buffer, query_timeout_ms);
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.outcome, transfer_outcome::failed) << c.line;
        EXPECT_EQ(out, std::string(c.line) + "\n");
    }
    diagnostics::enable(false);
    scanner->fail_in_urbs(0);
    EXPECT_EQ(usb::check_answer(query(*scanner_device)), usb::frame_state::complete);
}

// A watch reports scanner-vendor arrivals and removals after it was made:
// not the devices already present (the client answers every notice by
// registering anew, so that would loop), not other vendors' devices. Both
// the hotplug watch and the polling one for platforms without hotplug.
class LibusbWatch : public LibusbBackend, public ::testing::WithParamInterface<bool> {};

TEST_P(LibusbWatch, ReportsArrivalAndRemovalOnly) {
    bus->plug(scanner_layout(0x2401), nullptr);
    auto backend = usb::make_libusb_backend({.poll_for_changes = GetParam()});
    std::unique_ptr<usb::change_watch> watch = backend->watch_changes();
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(watch->wait_for_change(short_wait_ms));

    emulated_device& arriving = bus->plug(scanner_layout(0x1201), nullptr);
    EXPECT_TRUE(watch->wait_for_change(notice_wait_ms));
    EXPECT_FALSE(watch->wait_for_change(short_wait_ms));

    bus->plug({foreign_vendor, 0x1201, {interface_spec{{{{0x01, bulk}}}}}}, nullptr);
    EXPECT_FALSE(watch->wait_for_change(short_wait_ms));

    bus->unplug(arriving);
    EXPECT_TRUE(watch->wait_for_change(notice_wait_ms));
    EXPECT_FALSE(watch->wait_for_change(short_wait_ms));
}

INSTANTIATE_TEST_SUITE_P(HotplugAndPolling, LibusbWatch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Polling" : "Hotplug"; });

// The monitor thread waits for changes while the client's thread transfers on
// the same context; whichever handles libusb's events, both finish.
TEST_F(LibusbBackend, WatchAndTransfersShareTheContext) {
    ASSERT_NO_FATAL_FAILURE(open_scanner(0x2401));
    std::unique_ptr<usb::change_watch> watch = scanner_backend->watch_changes();
    ASSERT_NE(watch, nullptr);

    auto waiting = std::async(std::launch::async, [&] { return watch->wait_for_change(notice_wait_ms); });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(usb::check_answer(query(*scanner_device)), usb::frame_state::complete);
    bus->plug(scanner_layout(0x1201), nullptr);
    EXPECT_TRUE(waiting.get());
}

// No devices at all: the backend still gives device objects and a watch, and
// the search finds nothing.
TEST_F(LibusbBackend, EmptyBusListsNothing) {
    auto backend = usb::make_libusb_backend();
    auto device = backend->create(usb::interface_class::primary);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->device_count(), 0);
    EXPECT_FALSE(device->open(0));
    EXPECT_FALSE(device->open(-1));
    EXPECT_EQ(device->vendor_id(), 0);
    EXPECT_TRUE(device->endpoints().empty());
    EXPECT_NE(backend->watch_changes(), nullptr);
}

// Each libusb context on Linux holds one timerfd for its transfer timeouts;
// nothing else in this process makes timerfds (GLib and umockdev open other
// descriptors in the background, so a plain count would be noisy).
std::size_t libusb_contexts_alive() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == "anon_inode:[timerfd]") ++n;
    }
    return n;
}

// Loading the library makes a backend; only the first device object starts
// libusb, and the context ends with the last object that used it.
TEST_F(LibusbBackend, ContextStartsAtFirstUseAndEndsWithTheLastObject) {
    ASSERT_EQ(libusb_contexts_alive(), 0u);
    auto backend = usb::make_libusb_backend();
    EXPECT_EQ(libusb_contexts_alive(), 0u);

    auto device = backend->create(usb::interface_class::primary);
    ASSERT_NE(device, nullptr);
    auto watch = backend->watch_changes();
    EXPECT_EQ(libusb_contexts_alive(), 1u); // one context for all of them
    backend.reset();
    EXPECT_EQ(device->device_count(), 0); // still usable without its backend
    device.reset();
    EXPECT_EQ(libusb_contexts_alive(), 1u);
    watch.reset();
    EXPECT_EQ(libusb_contexts_alive(), 0u);
}

} // namespace
} // namespace tavrin::test
