#include "usb/discovery.h"

#include "diagnostics/diagnostics.h"

namespace tavrin::usb {

namespace {

bool stops_search(const device_object& d) {
    return d.vendor_id() == scanner_vendor_id || d.product_id() == product_1201 || d.product_id() == product_2401;
}

bool supported(const device_object& d) {
    return d.vendor_id() == scanner_vendor_id && (d.product_id() == product_2401 || d.product_id() == product_1201);
}

// What a user can do about it, where there is something to do.
const char* open_hint(open_problem problem) {
    switch (problem) {
    case open_problem::access:
        return "; no permission to use the device: install the udev rule 70-tavrin-scanner.rules (README, "
               "\"Scanner access without root\"), reload the rules and plug the scanner in again";
    case open_problem::busy: return "; another program or a kernel driver holds it";
    case open_problem::no_device: return "; it went away";
    case open_problem::none:
    case open_problem::not_listed:
    case open_problem::io: break;
    }
    return "";
}

void report_open_failure(const device_object& d, int index, int count) {
    const open_failure f = d.last_open_failure();
    diagnostics::report("init", "device %d of %d (%04x:%04x) cannot be opened: %s: %s%s", index + 1, count, f.vendor_id,
                        f.product_id, f.step, f.error, open_hint(f.problem));
}

} // namespace

void close_scanner(scanner_link& link) {
    link.open_channel = {};
    link.scanner_device = nullptr;
    if (link.primary_device) link.primary_device->close();
    if (link.fallback_device) link.fallback_device->close();
    link.primary_device.reset();
    link.fallback_device.reset();
    // Destroying the device objects withdraws their registration.
    link.registration.reset();
}

int init_scanner(scanner_link& link, notice_monitor& monitor, const Tavrin_Device_Notify* notify) {
    link.notify_target = notify;
    close_scanner(link);

    if (notify != nullptr) link.registration = monitor.add(*link.backend, notify);

    // A backend gives no device object when it has no USB stack.
    link.primary_device = link.backend->create(interface_class::primary);
    link.scanner_device = link.primary_device.get();
    int count = link.primary_device ? link.primary_device->device_count() : 0;
    if (count == 0) {
        // The primary object stays alive; both are released by close_scanner.
        link.fallback_device = link.backend->create(interface_class::fallback);
        link.scanner_device = link.fallback_device.get();
        count = link.fallback_device ? link.fallback_device->device_count() : 0;
        if (count == 0) {
            diagnostics::report("init", link.primary_device || link.fallback_device ? "no scanner-vendor device present"
                                                                                    : "no USB stack");
            return 0;
        }
    }
    device_object& dev = *link.scanner_device;

    // Stop at the first device showing the vendor or a supported product,
    // matching or not; a device that cannot be opened matches nothing.
    bool stopped = false;
    int unopened = 0;
    for (int j = 0; j < count && !stopped; ++j) {
        if (!dev.open(j)) {
            report_open_failure(dev, j, count);
            ++unopened;
            continue;
        }
        stopped = stops_search(dev);
    }
    if (!stopped) {
        // No IDs to show: the device open last may be one that did not open.
        diagnostics::report("init", "no supported scanner among %d device%s%s", count, count == 1 ? "" : "s",
                            unopened > 0 ? " (see above for those that cannot be opened)" : "");
        return 0;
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
        std::uint8_t attr = e->attributes() & attributes_type_mask;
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
    link.open_channel = channel(found, *link.backend);
    link.open_channel.drain_input();
    return 1;
}

std::int32_t get_power_state(scanner_link& link, notice_monitor& monitor) {
    return note_power_state(link, init_scanner(link, monitor, link.notify_target) == 1);
}

std::int32_t note_power_state(scanner_link& link, bool online) {
    std::int32_t before = link.power_state;
    link.power_state = online ? power_online : power_offline;
    if (before == link.power_state) return 0;
    return link.power_state;
}

int reset_scanner(scanner_link& link) { return link.open_channel.reset(); }

} // namespace tavrin::usb
