// Finding and opening the scanner, power-state tracking and reset.
#pragma once

#include "tavrin_dll.h"
#include "usb/device_access.h"
#include "usb/notice_monitor.h"
#include "usb/transport.h"

#include <cstdint>
#include <memory>

namespace tavrin::usb {

inline constexpr std::uint16_t product_2401 = 0x2401; // has the 0x86 image endpoint
inline constexpr std::uint16_t product_1201 = 0x1201; // images on 0x81
inline constexpr std::uint8_t command_endpoint_address = 0x01;
inline constexpr std::uint8_t response_endpoint_address = 0x81;
inline constexpr std::uint8_t image_endpoint_address = 0x86;
inline constexpr int reset_timeout_ms = 1000;

enum power_state_value : std::int32_t { power_unknown = 0, power_online = 1, power_offline = 2 };

// The scanner's link state: the device objects, the open device's three
// endpoints, the notice registration and the power state.
struct scanner_link {
    std::shared_ptr<usb_backend> backend;        // null: no USB stack
    std::unique_ptr<device_object> device_a;     // first interface class
    std::unique_ptr<device_object> device_b;     // second, only when the first found none
    device_object* scanner_device = nullptr;     // the one searched last
    notice_registration registration;            // alive while device objects are
    endpoints open;                              // the three references
    const Tavrin_Device_Notify* notify_window = nullptr;
    std::int32_t power_state = power_unknown;
};

int init_scanner(scanner_link& link, notice_monitor& monitor, const Tavrin_Device_Notify* notify);
void close_scanner(scanner_link& link);
std::int32_t get_power_state(scanner_link& link, notice_monitor& monitor);
int reset_scanner(scanner_link& link);

} // namespace tavrin::usb
