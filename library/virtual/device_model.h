// What stands behind the endpoints of a virtual USB device: bytes in on OUT
// endpoints, queued bytes out on IN endpoints. Knows nothing of the library,
// so the same model can answer libusb's real code under an emulated device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavrin::virt {

// What the bus finds before each transfer: an endpoint that stalls fails
// its transfers with a USB error; a device that is gone has been unplugged.
enum class endpoint_condition { normal, stalled, gone };

// Bit 7 of an endpoint address: set for IN.
inline constexpr std::uint8_t direction_in = 0x80;

class device_model {
public:
    virtual ~device_model() = default;
    // One completed OUT transfer on endpoint `address`.
    virtual void receive(std::uint8_t address, std::span<const std::uint8_t> bytes) = 0;
    // One IN transfer on endpoint `address`: copies up to out.size() bytes of
    // the answer at the front of that endpoint's queue and returns how many.
    // A transfer never spans two answers (the device ends each answer with a
    // short packet). nullopt: nothing pending, the host's transfer waits.
    virtual std::optional<std::size_t> send(std::uint8_t address, std::span<std::uint8_t> out) = 0;
    // Drops everything still queued on every IN endpoint (power cycle).
    virtual void clear_pending() = 0;
    // The condition of endpoint `address` now; models without faults are
    // always normal.
    virtual endpoint_condition condition(std::uint8_t /*address*/) const { return endpoint_condition::normal; }
};

} // namespace tavrin::virt
