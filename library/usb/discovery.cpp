#include "usb/discovery.h"

#include "usb/diagnostics.h"

#include <array>

namespace tavrin::usb {

namespace {

constexpr std::array<std::uint8_t, 3> reset_command{0x18, 0x00, 0x00};

bool stops_search(const device_object& d) {
    return d.vendor_id() == scanner_vendor_id || d.product_id() == product_1201 || d.product_id() == product_2401;
}

bool supported(const device_object& d) {
    return d.vendor_id() == scanner_vendor_id &&
           (d.product_id() == product_2401 || d.product_id() == product_1201);
}

// Creates the device object of one class; null when it cannot be created.
std::unique_ptr<device_object> make_object(scanner_link& link, interface_class cls) {
    if (!link.backend) return nullptr;
    return link.backend->create(cls);
}

} // namespace

void close_scanner(scanner_link& link) {
    link.open = {};
    link.scanner_device = nullptr;
    if (link.device_a) link.device_a->close();
    if (link.device_b) link.device_b->close();
    link.device_a.reset();
    link.device_b.reset();
    // Destroying the device objects withdraws their registration.
    link.registration.reset();
}

int init_scanner(scanner_link& link, notice_monitor& monitor, const Tavrin_Device_Notify* notify) {
    link.notify_window = notify;
    close_scanner(link);

    if (link.backend && notify != nullptr) link.registration = monitor.add(*link.backend, notify);

    link.device_a = make_object(link, interface_class::a);
    link.scanner_device = link.device_a.get();
    int count = link.device_a ? link.device_a->device_count() : 0;
    if (count == 0) {
        // The first object stays alive; both are released by close_scanner.
        link.device_b = make_object(link, interface_class::b);
        link.scanner_device = link.device_b.get();
        count = link.device_b ? link.device_b->device_count() : 0;
        if (count == 0) {
            diagnostics::report("init", link.backend ? "no scanner-vendor device present" : "no USB stack");
            return 0;
        }
    }
    device_object& dev = *link.scanner_device;

    // Stop at the first device showing the vendor or a supported product,
    // matching or not; a device that cannot be opened matches nothing.
    for (int j = 0; j < count; ++j) {
        if (dev.open(j) && stops_search(dev)) break;
    }
    if (!supported(dev)) {
        diagnostics::report("init", "the search stopped at a device that is not a supported scanner (%04x:%04x)",
                            dev.vendor_id(), dev.product_id());
        return 0;
    }

    auto list = dev.endpoints();
    if (list.empty()) {
        diagnostics::report("init", "scanner %04x shows no endpoints", dev.product_id());
        return 0;
    }
    endpoints found;
    for (endpoint* e : list) {
        if (e == nullptr) continue;
        std::uint8_t attr = e->attributes() & 0x03;
        if (attr != attributes_bulk && attr != attributes_interrupt) continue;
        switch (e->address()) {
        case response_endpoint_address: found.response = e; break;
        case image_endpoint_address: found.image = e; break;
        case command_endpoint_address: found.command = e; break;
        default: break;
        }
    }
    if (dev.product_id() == product_2401) {
        if (!found.command || !found.response || !found.image) {
            diagnostics::report("init", "scanner 2401 lacks a bulk or interrupt endpoint 0x01, 0x81 or 0x86");
            return 0;
        }
    } else {
        if (!found.command || !found.response || found.image) {
            diagnostics::report("init", "scanner 1201 lacks endpoint 0x01 or 0x81, or has an 0x86");
            return 0;
        }
        found.image = found.response;
    }
    // The references are kept only for a usable scanner: after a failed
    // Init no command may reach a device the library refused.
    found.clock = link.backend.get();
    link.open = found;
    drain_input(link.open);
    return 1;
}

std::int32_t get_power_state(scanner_link& link, notice_monitor& monitor) {
    bool online = init_scanner(link, monitor, link.notify_window) == 1;
    std::int32_t before = link.power_state;
    link.power_state = online ? power_online : power_offline;
    if (before == link.power_state) return 0;
    return link.power_state;
}

int reset_scanner(scanner_link& link) {
    int sent = send_command(link.open, reset_command, reset_timeout_ms);
    drain_input(link.open);
    return sent;
}

} // namespace tavrin::usb
