// Finding and opening the scanner, power-state tracking and reset.
#pragma once

#include "protocol/protocol.h"
#include "tavrin_dll.h"
#include "usb/channel.h"
#include "usb/device_access.h"
#include "usb/notice_monitor.h"
#include "usb/transport.h"

#include <cstdint>
#include <memory>

namespace tavrin::usb {

using protocol::product_1201; // images on 0x81
using protocol::product_2401; // has the 0x86 image endpoint
inline constexpr std::uint8_t command_endpoint_address = protocol::command_endpoint;
inline constexpr std::uint8_t response_endpoint_address = protocol::response_endpoint;
inline constexpr std::uint8_t image_endpoint_address = protocol::image_endpoint;

// power_unknown: not asked since load, so the first answer is a change.
enum power_state_value : std::int32_t {
    power_unknown = 0,
    power_online = TAVRIN_POWER_ONLINE,
    power_offline = TAVRIN_POWER_OFFLINE
};

// The scanner's link state: the device objects, the open device's channel,
// the notice registration and the power state. The library's load puts the
// backend in (api chooses it, the null backend when there is none), so it is
// never null while the link is in use.
struct scanner_link {
    std::shared_ptr<usb_backend> backend;
    std::unique_ptr<device_object> primary_device;  // primary interface class
    std::unique_ptr<device_object> fallback_device; // only when the primary found none
    device_object* scanner_device = nullptr;        // the one searched last
    notice_registration registration;               // alive while device objects are
    channel open_channel;                           // the open scanner's endpoints
    // Init_Scanner's notice target, used again by Get_Scanner_Power_State.
    const Tavrin_Device_Notify* notify_target = nullptr;
    std::int32_t power_state = power_unknown;
};

int init_scanner(scanner_link& link, notice_monitor& monitor, const Tavrin_Device_Notify* notify);
void close_scanner(scanner_link& link);
std::int32_t get_power_state(scanner_link& link, notice_monitor& monitor);
// Records whether the scanner is online now; gives the change
// Get_Scanner_Power_State reports (0 none, or the new state).
std::int32_t note_power_state(scanner_link& link, bool online);
int reset_scanner(scanner_link& link);

} // namespace tavrin::usb
