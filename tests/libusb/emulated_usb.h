// An emulated USB bus for driving libusb's real code without hardware.
//
// umockdev fakes sysfs, udev and the usbfs device nodes; each emulated device
// answers libusb's usbfs ioctls from a virt::device_model: OUT URBs go to
// receive(), IN URBs are completed from send() when libusb reaps, and wait
// (polled again at every reap) while the model has nothing. Timeouts arrive
// as DISCARDURB and come back reaped with -ENOENT, as from the kernel.
//
// umockdev sends only the uevent on removal, so unplug() itself fails the
// URBs in flight (-ESHUTDOWN) and answers every later call with ENODEV.
//
// The ioctl handler runs on umockdev's own thread while libusb waits on the
// ioctl: it must never call libusb.
#pragma once

#include "virtual/device_model.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using UMockdevTestbed = struct _UMockdevTestbed;
using UMockdevIoctlBase = struct _UMockdevIoctlBase;
using UMockdevIoctlClient = struct _UMockdevIoctlClient;
using UMockdevIoctlData = struct _UMockdevIoctlData;

namespace tavrin::test {

struct endpoint_spec {
    std::uint8_t address;
    std::uint8_t attributes; // bmAttributes as written in the descriptor
};

// Each interface lists its altsettings; altsetting 0 first.
struct interface_spec {
    std::vector<std::vector<endpoint_spec>> altsettings;
};

struct device_layout {
    std::uint16_t vendor;
    std::uint16_t product;
    std::vector<interface_spec> interfaces;
};

inline constexpr std::uint8_t bulk = 0x02;
inline constexpr std::uint8_t interrupt = 0x03;
inline constexpr std::uint8_t isochronous = 0x01;

// The scanner as the product shows it: one interface with bulk 0x01 and
// 0x81, plus 0x86 on product 0x2401.
device_layout scanner_layout(std::uint16_t product);

// Device descriptor followed by the configuration descriptor with its
// interfaces and endpoints, as sysfs gives them in "descriptors".
std::vector<std::uint8_t> descriptor_bytes(const device_layout& layout);

class emulated_device {
public:
    emulated_device(UMockdevTestbed* testbed, int number, device_layout layout, virt::device_model* model);
    ~emulated_device();
    emulated_device(const emulated_device&) = delete;
    emulated_device& operator=(const emulated_device&) = delete;

    // URBs submitted and not yet reaped.
    std::size_t urbs_in_flight() const;
    // Interface numbers claimed and not released.
    std::set<unsigned int> claimed() const;
    // Claims of an interface fail with `error` (an errno) from now on; 0:
    // they succeed again.
    void refuse_claims(int error);
    // IN URBs submitted from now on end at once with `status` (a negative
    // errno, as the kernel reports a URB's end); 0: the model answers again.
    void fail_in_urbs(int status);

private:
    friend class emulated_bus;
    struct urb_entry;

    void plug();
    void unplug();
    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool complete_from_model(urb_entry& entry);

    UMockdevTestbed* testbed_;
    int number_;
    device_layout layout_;
    virt::device_model* model_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<urb_entry>> urbs_; // in submission order
    std::set<unsigned int> claimed_;
    int claim_error_ = 0;
    int in_status_ = 0;
    bool gone_ = false;
};

// What every test on the emulated bus needs before its testbed: umockdev's
// testbed lives in TMPDIR, kept inside the build tree also when the binary
// runs outside CTest; and a lost URB would hang libusb's wait for ever, so
// an alarm after `seconds` ends the process with a failure. The alarm is
// off again when the guard goes.
class hang_guard {
public:
    explicit hang_guard(unsigned int seconds);
    ~hang_guard();
    hang_guard(const hang_guard&) = delete;
    hang_guard& operator=(const hang_guard&) = delete;
};

// One umockdev testbed, alive for the test. Make it before the backend: the
// libusb context enumerates what the testbed shows when it starts, later
// plugs arrive as hotplug events.
class emulated_bus {
public:
    emulated_bus();
    ~emulated_bus();
    emulated_bus(const emulated_bus&) = delete;
    emulated_bus& operator=(const emulated_bus&) = delete;

    // Adds a device (the add uevent goes out); the model answers its URBs
    // and must outlive the bus. A null model takes OUT bytes and never
    // answers IN.
    emulated_device& plug(device_layout layout, virt::device_model* model);
    // Fails the URBs in flight, then sends the remove uevent.
    void unplug(emulated_device& device);

private:
    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<emulated_device>> devices_;
    int next_number_ = 2; // 001/001 would be the root hub
};

} // namespace tavrin::test
