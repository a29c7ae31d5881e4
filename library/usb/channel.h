// What the commands see of an open scanner: its endpoints, through the five
// transport operations, the backend's pause, and the reset. The device
// objects, the notice registration and the power state stay in discovery.
#pragma once

#include "usb/device_access.h"
#include "usb/transport.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::usb {

inline constexpr int reset_timeout_ms = 1000; // the reset's send: the scanner only takes three bytes

class channel {
public:
    // No scanner open: every transfer fails at once and a pause waits for
    // nothing.
    channel() = default;
    channel(const endpoints& open, usb_backend& backend) : open_(open), backend_(&backend) {}

    int send_command(std::span<const std::uint8_t> bytes, int timeout_ms) const {
        return usb::send_command(open_, bytes, timeout_ms);
    }
    int read_response(std::span<std::uint8_t, response_buffer_size> buffer, std::size_t& received,
                      int timeout_ms) const {
        return usb::read_response(open_, buffer, received, timeout_ms);
    }
    int read_response_bytes(std::span<std::uint8_t> buffer, std::size_t wanted, std::size_t& received,
                            int timeout_ms) const {
        return usb::read_response_bytes(open_, buffer, wanted, received, timeout_ms);
    }
    int read_image_bytes(std::span<std::uint8_t> buffer, std::size_t wanted, std::size_t& received,
                         int timeout_ms) const {
        return usb::read_image_bytes(open_, buffer, wanted, received, timeout_ms);
    }
    void drain_input() const { usb::drain_input(open_); }

    // On the backend's clock, so a simulated bus covers pauses too.
    void pause(int ms) const {
        if (backend_ != nullptr) backend_->pause(ms);
    }

    // Sends the reset command and drains what the scanner still sends. 1 when
    // the command was taken.
    int reset() const;

    bool is_open() const { return open_.command != nullptr; }
    const endpoints& open_endpoints() const { return open_; }

private:
    endpoints open_;
    usb_backend* backend_ = nullptr; // null only while no scanner is open
};

} // namespace tavrin::usb
