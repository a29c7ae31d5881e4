// Finding and opening the scanner: the first-match search over both classes,
// the endpoint rules of both products, the power-state table and notices.
#include "fixture.h"

#include "diagnostics/diagnostics.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace tavrin::testing {
namespace {

using usb::interface_class;
using virt::endpoint_desc;

virt::virtual_device device(std::uint16_t vendor, std::uint16_t product, std::vector<endpoint_desc> eps,
                            std::shared_ptr<virt::device_model> model = std::make_shared<scripted_model>()) {
    virt::virtual_device d;
    d.vendor = vendor;
    d.product = product;
    d.endpoints = std::move(eps);
    d.model = std::move(model);
    return d;
}

const endpoint_desc control{0x00, 0};
const endpoint_desc out01{0x01, 2}, in81{0x81, 2}, in86{0x86, 2};

struct discovery_case {
    const char* name;
    std::vector<virt::virtual_device> class_a;
    std::vector<virt::virtual_device> class_b;
    int result;
    std::uint8_t image_address; // when result is 1
};

class Discovery : public library_test {};

TEST_F(Discovery, SearchAndEndpointRules) {
    auto foreign = device(0x046D, 0xC077, {control, {0x81, 3}});
    auto unsupported = device(0x0D04, 0x9999, {control, out01, in81, in86});
    auto good2401 = device(0x0D04, 0x2401, {control, out01, in81, in86});
    auto good1201 = device(0x0D04, 0x1201, {control, out01, in81});
    auto closed = good2401;
    closed.refused = virt::open_refusal::io;
    const discovery_case cases[] = {
        {"2401 in the first class", {good2401}, {}, 1, 0x86},
        {"1201 shares 0x81 for images", {good1201}, {}, 1, 0x81},
        {"second class tried when the first is empty", {}, {good2401}, 1, 0x86},
        {"first class non-empty: second never searched", {foreign}, {good2401}, 0, 0},
        {"foreign devices are passed over", {foreign, foreign, good1201}, {}, 1, 0x81},
        {"unsupported product of the vendor stops the search", {unsupported, good2401}, {}, 0, 0},
        {"product 0x1201 of another vendor stops the search",
         {device(0x1234, 0x1201, {control, out01, in81}), good2401},
         {},
         0,
         0},
        {"a device that cannot be opened matches nothing", {closed, good1201}, {}, 1, 0x81},
        {"1201 with an 0x86 endpoint", {device(0x0D04, 0x1201, {control, out01, in81, in86})}, {}, 0, 0},
        {"2401 without 0x86", {device(0x0D04, 0x2401, {control, out01, in81})}, {}, 0, 0},
        {"isochronous 0x81 is not taken", {device(0x0D04, 0x1201, {control, out01, {0x81, 1}})}, {}, 0, 0},
        {"interrupt endpoints count",
         {device(0x0D04, 0x2401, {control, {0x01, 3}, {0x81, 3}, {0x86, 3}})},
         {},
         1,
         0x86},
        {"no endpoints at all", {device(0x0D04, 0x2401, {})}, {}, 0, 0},
        {"empty bus", {}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        bus->set_devices(interface_class::primary, c.class_a);
        bus->set_devices(interface_class::fallback, c.class_b);
        EXPECT_EQ(Init_Scanner(nullptr), c.result) << c.name;
        const auto& ep = endpoints();
        if (c.result == 1) {
            ASSERT_NE(ep.command, nullptr) << c.name;
            EXPECT_EQ(ep.command->address(), 0x01) << c.name;
            EXPECT_EQ(ep.response->address(), 0x81) << c.name;
            EXPECT_EQ(ep.image->address(), c.image_address) << c.name;
        }
    }
}

TEST_F(Discovery, ALaterEndpointWithTheSameAddressReplacesAnEarlierOne) {
    bus->set_devices(interface_class::primary, {device(0x0D04, 0x2401, {control, out01, {0x81, 2}, in86, {0x81, 3}})});
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(endpoints().response->attributes(), 3);
}

// Counts the device objects alive, to see what Init_Scanner creates and
// releases.
class counting_backend final : public usb::usb_backend {
public:
    explicit counting_backend(std::shared_ptr<usb::usb_backend> inner) : inner_(std::move(inner)) {}
    int alive() const { return *alive_; }

    std::unique_ptr<usb::device_object> create(usb::interface_class cls) override {
        struct counted final : usb::device_object {
            counted(std::unique_ptr<usb::device_object> d, std::shared_ptr<int> n)
                : d_(std::move(d)), n_(std::move(n)) {
                ++*n_;
            }
            ~counted() override { --*n_; }
            int device_count() override { return d_->device_count(); }
            bool open(int i) override { return d_->open(i); }
            usb::open_failure last_open_failure() const override { return d_->last_open_failure(); }
            std::uint16_t vendor_id() const override { return d_->vendor_id(); }
            std::uint16_t product_id() const override { return d_->product_id(); }
            std::span<usb::endpoint* const> endpoints() override { return d_->endpoints(); }
            void close() override { d_->close(); }
            std::unique_ptr<usb::device_object> d_;
            std::shared_ptr<int> n_;
        };
        return std::make_unique<counted>(inner_->create(cls), alive_);
    }
    void pause(int ms) override { inner_->pause(ms); }
    std::unique_ptr<usb::change_watch> watch_changes() override { return inner_->watch_changes(); }

private:
    std::shared_ptr<usb::usb_backend> inner_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

TEST_F(Discovery, DeviceObjectsLiveUntilTheNextInitOrUnload) {
    auto counting = std::make_shared<counting_backend>(bus);
    api::install_backend(counting);
    // Empty bus: both objects are made, and stay until the next Init.
    EXPECT_EQ(Init_Scanner(nullptr), 0);
    EXPECT_EQ(counting->alive(), 2);
    bus->set_devices(interface_class::primary, {scanner_like(0x2401, std::make_shared<scripted_model>())});
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(counting->alive(), 1);
    // Init twice in a row: the second releases what the first made.
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(counting->alive(), 1);
    api::unload();
    EXPECT_EQ(counting->alive(), 0);
    api::load();
}

// A device that cannot be opened is passed over and its diagnostics line
// says why, with what to do for a missing permission; a search that ends
// without a scanner never shows the IDs of a device that is not open.
TEST_F(Discovery, AnUnopenableDeviceIsReportedWithWhy) {
    struct refusal_case {
        virt::open_refusal refusal;
        const char* why;
    };
    const refusal_case cases[] = {
        {virt::open_refusal::access,
         R"(open_error "access"; no permission to use the device: install the udev rule 70-tavrin-scanner.rules)"},
        {virt::open_refusal::busy, R"(open_error "busy"; another program or a kernel driver holds it)"},
        {virt::open_refusal::no_device, R"(open_error "no_device"; it went away)"},
        {virt::open_refusal::io, R"(open_error "io")"},
    };
    auto refused = device(0x0D04, 0x2401, {control, out01, in81, in86});
    const auto good1201 = device(0x0D04, 0x1201, {control, out01, in81});
    diagnostics::enable(true);
    for (const refusal_case& c : cases) {
        refused.refused = c.refusal;
        bus->set_devices(interface_class::primary, {refused});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Init_Scanner(nullptr), 0) << c.why;
        std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(std::string("tavrin: init: device 1 of 1 (0d04:2401) cannot be opened: virtual scanner: ") +
                           c.why),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("tavrin: init: no supported scanner among 1 device (see above"), std::string::npos) << out;
        EXPECT_EQ(out.find("0000:0000"), std::string::npos) << out;

        // The search goes on past it.
        bus->set_devices(interface_class::primary, {refused, good1201});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Init_Scanner(nullptr), 1) << c.why;
        out = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("device 1 of 2 (0d04:2401) cannot be opened"), std::string::npos) << out;
    }
    diagnostics::enable(false);
}

TEST_F(Discovery, AFailedInitLeavesNoEndpointForCommands) {
    auto model = std::make_shared<scripted_model>();
    for (auto product : {std::uint16_t{0x2401}, std::uint16_t{0x1201}}) {
        auto eps = product == 0x2401 ? std::vector<endpoint_desc>{control, out01, in81}
                                     : std::vector<endpoint_desc>{control, out01, in81, in86};
        bus->set_devices(interface_class::primary, {device(0x0D04, product, eps, model)});
        EXPECT_EQ(Init_Scanner(nullptr), 0);
        EXPECT_NE(api::state().link.scanner_device, nullptr) << "the device object stays";
        EXPECT_EQ(endpoints().command, nullptr);
        EXPECT_EQ(endpoints().response, nullptr);
        EXPECT_EQ(endpoints().image, nullptr);
        EXPECT_EQ(Reset_Scanner(), 0);
    }
    EXPECT_TRUE(model->received().empty());
    // The next Init releases that state and opens a good scanner.
    bus->set_devices(interface_class::primary, {scanner_like(0x2401, model)});
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(Reset_Scanner(), 1);
}

TEST_F(Discovery, SuccessfulInitDrainsForTwoSecondsAndAFailingOneDoesNot) {
    auto model = std::make_shared<scripted_model>();
    model->queue(0x81, {1, 2, 3});
    bus->set_devices(interface_class::primary, {scanner_like(0x2401, model)});
    auto t0 = bus->now_ms();
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(bus->now_ms() - t0, 2000);
    EXPECT_EQ(model->pending(0x81), 0u);
    bus->set_devices(interface_class::primary, {});
    t0 = bus->now_ms();
    EXPECT_EQ(Init_Scanner(nullptr), 0);
    EXPECT_EQ(bus->now_ms(), t0);
}

TEST_F(Discovery, PowerStateFollowsAttachAndDetach) {
    auto plug = [&] {
        bus->set_devices(interface_class::primary, {scanner_like(0x2401, std::make_shared<scripted_model>())});
    };
    plug();
    EXPECT_EQ(Get_Scanner_Power_State(), 1);
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
    bus->set_devices(interface_class::primary, {});
    EXPECT_EQ(Get_Scanner_Power_State(), 2);
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
    plug();
    EXPECT_EQ(Get_Scanner_Power_State(), 1);
    // A direct Init does not move the power state.
    bus->set_devices(interface_class::primary, {});
    EXPECT_EQ(Init_Scanner(nullptr), 0);
    EXPECT_EQ(api::state().link.power_state, 1);

    api::reload();
    api::install_backend(bus);
    EXPECT_EQ(Get_Scanner_Power_State(), 2) << "right after load with no scanner";
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
}

// Notices arrive on the library's monitor thread; the test waits for them in
// real time, bounded, and never asserts how long they took.
struct notice_counter {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    Tavrin_Device_Notify notify{&notice_counter::changed, this};

    static void changed(void* context) {
        auto* self = static_cast<notice_counter*>(context);
        std::lock_guard lock(self->mutex);
        ++self->count;
        self->cv.notify_all();
    }
    bool wait_for(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return count >= n; });
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
};

TEST_F(Discovery, NoticesForPlugAndUnplugOnlyWhileRegistered) {
    notice_counter notices;
    auto model = std::make_shared<scripted_model>();
    bus->set_devices(interface_class::primary, {scanner_like(0x2401, model)});
    EXPECT_FALSE(api::state().monitor.running());
    ASSERT_EQ(Init_Scanner(&notices.notify), 1);
    EXPECT_TRUE(api::state().monitor.running());

    bus->set_devices(interface_class::primary, {});
    ASSERT_TRUE(notices.wait_for(1));
    // The client answers with Get_Scanner_Power_State, which registers anew:
    // the present state must not give a notice of its own.
    EXPECT_EQ(Get_Scanner_Power_State(), 2);
    bus->set_devices(interface_class::primary, {scanner_like(0x2401, model)});
    ASSERT_TRUE(notices.wait_for(2));
    EXPECT_EQ(Get_Scanner_Power_State(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(notices.seen(), 2);

    // Withdrawn: no monitor thread, no callback.
    ASSERT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_FALSE(api::state().monitor.running());
    bus->set_devices(interface_class::primary, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(notices.seen(), 2);
}

TEST_F(Discovery, UnloadWithdrawsTheRegistration) {
    notice_counter notices;
    bus->set_devices(interface_class::primary, {scanner_like(0x2401, std::make_shared<scripted_model>())});
    ASSERT_EQ(Init_Scanner(&notices.notify), 1);
    api::unload();
    bus->set_devices(interface_class::primary, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(notices.seen(), 0);
    api::load();
}

} // namespace
} // namespace tavrin::testing
