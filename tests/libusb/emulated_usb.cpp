#include "emulated_usb.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace tavrin::test {

namespace {

constexpr std::uint8_t device_descriptor_length = 18;
constexpr std::uint8_t config_descriptor_length = 9;
constexpr std::uint8_t interface_descriptor_length = 9;
constexpr std::uint8_t endpoint_descriptor_length = 7;
constexpr std::uint8_t type_device = 0x01;
constexpr std::uint8_t type_config = 0x02;
constexpr std::uint8_t type_interface = 0x04;
constexpr std::uint8_t type_endpoint = 0x05;
constexpr std::uint16_t usb_2_0 = 0x0200;
constexpr std::uint8_t control_max_packet = 64;
constexpr std::uint16_t bulk_max_packet = 512; // high speed
constexpr std::uint8_t configuration_value = 1;
constexpr std::uint8_t self_powered = 0xC0;
constexpr std::uint8_t vendor_specific_class = 0xFF;
constexpr std::uint8_t direction_in = 0x80;
constexpr int bus_number = 1;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char digits[3];
    for (auto b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// A local copy of the client's memory at `arg` (offset 0), or null.
UMockdevIoctlData* resolve(UMockdevIoctlData* arg, std::size_t offset, std::size_t length) {
    return umockdev_ioctl_data_resolve(arg, offset, length, nullptr);
}

extern "C" void on_alarm(int) {
    constexpr char message[] = "emulated USB test hung: a transfer or wait never ended\n";
    [[maybe_unused]] auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(EXIT_FAILURE);
}

} // namespace

hang_guard::hang_guard(unsigned int seconds) {
    std::filesystem::create_directories(LIBUSB_TEST_TMPDIR);
    setenv("TMPDIR", LIBUSB_TEST_TMPDIR, 1);
    std::signal(SIGALRM, on_alarm);
    alarm(seconds);
}

hang_guard::~hang_guard() { alarm(0); }

device_layout scanner_layout(std::uint16_t product) {
    std::vector<endpoint_spec> endpoints{{0x01, bulk}, {0x81, bulk}};
    if (product == 0x2401) endpoints.push_back({0x86, bulk});
    return {0x0D04, product, {interface_spec{{endpoints}}}};
}

std::vector<std::uint8_t> descriptor_bytes(const device_layout& layout) {
    std::vector<std::uint8_t> out{device_descriptor_length, type_device};
    put16(out, usb_2_0);
    out.insert(out.end(), {0, 0, 0, control_max_packet});
    put16(out, layout.vendor);
    put16(out, layout.product);
    put16(out, 0x0100);                  // bcdDevice
    out.insert(out.end(), {0, 0, 0, 1}); // no strings, one configuration

    std::vector<std::uint8_t> body;
    for (std::size_t i = 0; i < layout.interfaces.size(); ++i) {
        const auto& altsettings = layout.interfaces[i].altsettings;
        for (std::size_t alt = 0; alt < altsettings.size(); ++alt) {
            body.insert(body.end(), {interface_descriptor_length, type_interface, static_cast<std::uint8_t>(i),
                                     static_cast<std::uint8_t>(alt), static_cast<std::uint8_t>(altsettings[alt].size()),
                                     vendor_specific_class, 0, 0, 0});
            for (const auto& ep : altsettings[alt]) {
                body.insert(body.end(), {endpoint_descriptor_length, type_endpoint, ep.address, ep.attributes});
                put16(body, bulk_max_packet);
                body.push_back((ep.attributes & 0x03) == interrupt ? 1 : 0); // bInterval
            }
        }
    }
    out.insert(out.end(), {config_descriptor_length, type_config});
    put16(out, static_cast<std::uint16_t>(config_descriptor_length + body.size()));
    out.insert(out.end(),
               {static_cast<std::uint8_t>(layout.interfaces.size()), configuration_value, 0, self_powered, 50});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct emulated_device::urb_entry {
    UMockdevIoctlData* data = nullptr; // our reference to the client's URB
    std::uint8_t endpoint = 0;
    bool finished = false;
    int status = 0;
    int actual_length = 0;

    usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
    ~urb_entry() {
        if (data != nullptr) g_object_unref(data);
    }
};

emulated_device::emulated_device(UMockdevTestbed* testbed, int number, device_layout layout, virt::device_model* model)
    : testbed_(testbed), number_(number), layout_(std::move(layout)), model_(model) {}

emulated_device::~emulated_device() {
    if (handler_ != nullptr) g_object_unref(handler_);
}

std::size_t emulated_device::urbs_in_flight() const {
    std::lock_guard lock(mutex_);
    return urbs_.size();
}

std::set<unsigned int> emulated_device::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
}

void emulated_device::refuse_claims(int error) {
    std::lock_guard lock(mutex_);
    claim_error_ = error;
}

void emulated_device::fail_in_urbs(int status) {
    std::lock_guard lock(mutex_);
    in_status_ = status;
}

void emulated_device::plug() {
    char node[64];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus_number, number_);
    // The handler goes on before the device appears, so libusb can open the
    // node as soon as the add uevent reaches it.
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed_, (std::string("/dev/") + node).c_str(), handler_, nullptr))
        throw std::runtime_error("umockdev: cannot attach the ioctl handler");

    const std::string record = "P: /devices/usb1/1-" + std::to_string(number_) + "\n" + "N: " + node + "\n" +
                               "E: SUBSYSTEM=usb\n"
                               "E: DEVTYPE=usb_device\n"
                               "E: DRIVER=usb\n"
                               "E: BUSNUM=" +
                               std::string(node + 8, 3) + "\n" + "E: DEVNUM=" + std::string(node + 12, 3) + "\n" +
                               "E: DEVNAME=/dev/" + node + "\n" + "A: busnum=" + std::to_string(bus_number) + "\\n\n" +
                               "A: devnum=" + std::to_string(number_) + "\\n\n" +
                               "A: speed=480\\n\n"
                               "A: bConfigurationValue=1\\n\n"
                               "H: descriptors=" +
                               hex(descriptor_bytes(layout_)) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("umockdev: cannot add the device: " + message);
    }
}

void emulated_device::unplug() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        for (auto& entry : urbs_) {
            if (entry->finished) continue;
            entry->finished = true;
            entry->status = -ESHUTDOWN;
            entry->actual_length = 0;
        }
    }
    const std::string syspath = "/sys/devices/usb1/1-" + std::to_string(number_);
    umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
}

int emulated_device::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    return static_cast<emulated_device*>(self)->handle(client) ? TRUE : FALSE;
}

bool emulated_device::handle(UMockdevIoctlClient* client) {
    const auto request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);

    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        reap(client, arg);
        return true;
    }
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = resolve(arg, 0, sizeof(std::uint32_t));
        *reinterpret_cast<std::uint32_t*>(caps->data) =
            USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
            USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
        if (claim_error_ == 0) break;
        umockdev_ioctl_client_complete(client, -1, claim_error_);
        return true;
    default: break;
    }
    switch (request) {
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = resolve(arg, 0, sizeof(unsigned int));
        const unsigned int interface = *reinterpret_cast<unsigned int*>(number->data);
        if (request == USBDEVFS_CLAIMINTERFACE)
            claimed_.insert(interface);
        else
            claimed_.erase(interface);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(number);
        return true;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* dc = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
        claimed_.insert(reinterpret_cast<usbdevfs_disconnect_claim*>(dc->data)->interface);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(dc);
        return true;
    }
    case USBDEVFS_GETDRIVER: // no kernel driver bound
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    case USBDEVFS_IOCTL: // reattaching a kernel driver at close
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION: umockdev_ioctl_client_complete(client, 0, 0); return true;
    case USBDEVFS_SUBMITURB: submit(client, arg); return true;
    case USBDEVFS_DISCARDURB: discard(client, arg); return true;
    default: umockdev_ioctl_client_complete(client, -1, ENOTTY); return true;
    }
}

void emulated_device::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto entry = std::make_unique<urb_entry>();
    entry->data = resolve(arg, 0, sizeof(usbdevfs_urb));
    usbdevfs_urb* urb = entry->urb();
    entry->endpoint = urb->endpoint;
    if (urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_INTERRUPT) {
        // The scanner answers nothing on the control endpoint.
        entry->finished = true;
        entry->status = -EPIPE;
    } else if ((urb->endpoint & direction_in) != 0 && in_status_ != 0) {
        entry->finished = true;
        entry->status = in_status_;
    } else if ((urb->endpoint & direction_in) == 0) {
        UMockdevIoctlData* buffer =
            resolve(entry->data, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(urb->buffer_length));
        if (model_ != nullptr)
            model_->receive(urb->endpoint,
                            std::span<const std::uint8_t>(buffer->data, static_cast<std::size_t>(urb->buffer_length)));
        g_object_unref(buffer);
        entry->finished = true;
        entry->actual_length = urb->buffer_length;
    }
    urbs_.push_back(std::move(entry));
    umockdev_ioctl_client_complete(client, 0, 0);
}

bool emulated_device::complete_from_model(urb_entry& entry) {
    if (model_ == nullptr || gone_) return false;
    usbdevfs_urb* urb = entry.urb();
    // The handler shares the test's address space, so the client's buffer
    // can take the model's bytes directly.
    std::span<std::uint8_t> out(static_cast<std::uint8_t*>(urb->buffer), static_cast<std::size_t>(urb->buffer_length));
    std::optional<std::size_t> sent = model_->send(entry.endpoint, out);
    if (!sent) return false;
    entry.finished = true;
    entry.status = 0;
    entry.actual_length = static_cast<int>(*sent);
    return true;
}

void emulated_device::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto ready = urbs_.end();
    for (auto it = urbs_.begin(); it != urbs_.end() && ready == urbs_.end(); ++it)
        if ((*it)->finished) ready = it;
    for (auto it = urbs_.begin(); it != urbs_.end() && ready == urbs_.end(); ++it)
        if (complete_from_model(**it)) ready = it;
    if (ready == urbs_.end()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    std::unique_ptr<urb_entry> entry = std::move(*ready);
    urbs_.erase(ready);
    usbdevfs_urb* urb = entry->urb();
    urb->status = entry->status;
    urb->actual_length = entry->actual_length;
    UMockdevIoctlData* pointer = resolve(arg, 0, sizeof(void*));
    umockdev_ioctl_data_set_ptr(pointer, 0, entry->data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(pointer);
}

void emulated_device::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    for (auto& entry : urbs_) {
        if (entry->data->client_addr != address || entry->finished) continue;
        entry->finished = true;
        entry->status = -ENOENT;
        entry->actual_length = 0;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

emulated_bus::emulated_bus() : testbed_(umockdev_testbed_new()) {
    if (testbed_ == nullptr) throw std::runtime_error("umockdev: no testbed");
}

emulated_bus::~emulated_bus() {
    // The testbed first: it detaches the handlers, which point at devices_.
    g_object_unref(testbed_);
    devices_.clear();
}

emulated_device& emulated_bus::plug(device_layout layout, virt::device_model* model) {
    devices_.push_back(std::make_unique<emulated_device>(testbed_, next_number_++, std::move(layout), model));
    devices_.back()->plug();
    return *devices_.back();
}

void emulated_bus::unplug(emulated_device& device) { device.unplug(); }

} // namespace tavrin::test
