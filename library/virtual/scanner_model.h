// The virtual scanner: a deterministic model of the scanner as the host sees
// it over USB. Commands arrive as OUT transfers on 0x01; answers queue on
// 0x81 (framed answers, counters, status) and on the image endpoint (0x86 on
// product 0x2401, 0x81 on product 0x1201).
//
// Thread-safe: the host's transfers, the emulated-USB handler and a test may
// call it from different threads.
#pragma once

#include "virtual/device_model.h"
#include "virtual/scenario.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::virt {

inline constexpr std::uint16_t product_with_image_endpoint = 0x2401;
inline constexpr std::uint16_t product_without_image_endpoint = 0x1201;
inline constexpr std::uint8_t command_address = 0x01;
inline constexpr std::uint8_t response_address = 0x81;
inline constexpr std::uint8_t image_address = 0x86;

class scanner_model final : public device_model {
public:
    explicit scanner_model(scenario s);

    std::uint16_t product_id() const;
    // IN endpoint that carries image data for this product.
    std::uint8_t image_endpoint_address() const;

    void receive(std::uint8_t address, std::span<const std::uint8_t> bytes) override;
    std::optional<std::size_t> send(std::uint8_t address, std::span<std::uint8_t> out) override;
    void clear_pending() override;

    // Puts bytes on an IN endpoint as one answer, as if left over from an
    // earlier exchange (for the host's drain).
    void queue_stale(std::uint8_t address, std::vector<std::uint8_t> bytes);
    // Bytes still queued on an IN endpoint.
    std::size_t pending_bytes(std::uint8_t address) const;

    // Every validation text printed, in order.
    std::vector<std::string> printed() const;
    std::int32_t counter(int type) const;
    std::size_t documents_left() const;
    int resets() const; // reset commands received

    // Appends a document to the feeder.
    void feed(document d);

private:
    // ... (protocol state: see scanner_model.cpp)
    mutable std::mutex mutex_;
};

} // namespace tavrin::virt
