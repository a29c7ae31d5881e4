#include "usb/transport.h"

#include "diagnostics/diagnostics.h"
#include "usb/frame.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace tavrin::usb {

namespace {

const char* outcome_name(transfer_outcome outcome) {
    switch (outcome) {
    case transfer_outcome::completed: return "completed";
    case transfer_outcome::timed_out: return "timed out";
    case transfer_outcome::failed: return "failed (USB error, stall or device gone)";
    }
    return "?";
}

// A transfer that did not complete, as a diagnostic line.
void report_transfer(const endpoint& e, transfer_outcome outcome, int timeout_ms, std::size_t so_far,
                     std::size_t wanted) {
    diagnostics::report("usb", "%s 0x%02X: transfer %s (timeout %d ms; %zu of %zu bytes so far)",
                        (e.address() & address_in) != 0 ? "IN" : "OUT", e.address(), outcome_name(outcome), timeout_ms,
                        so_far, wanted);
}

} // namespace

int send_command(const endpoints& ep, std::span<const std::uint8_t> bytes, int timeout_ms) {
    if (ep.command == nullptr) return 0;
    // The seam takes a mutable span for both directions; an OUT transfer
    // only reads it.
    std::span<std::uint8_t> out(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    auto r = ep.command->transfer(out, timeout_ms);
    if (r.outcome != transfer_outcome::completed) {
        report_transfer(*ep.command, r.outcome, timeout_ms, r.moved, bytes.size());
    } else if (r.moved != bytes.size()) {
        diagnostics::report("usb", "OUT 0x%02X: only %zu of %zu bytes taken", ep.command->address(), r.moved,
                            bytes.size());
    }
    // A USB error fails the send like a timeout, and so does a transfer that
    // took only part of the bytes: counting either as sent would report a
    // command (or a print) that never wholly reached the scanner as done.
    return r.outcome == transfer_outcome::completed && r.moved == bytes.size() ? 1 : 0;
}

namespace {

std::int64_t clock_now(const endpoints& ep) {
    if (ep.clock != nullptr) return ep.clock->now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One read's deadline: the first transfer gets the whole timeout, each later
// one what is left of it.
class read_deadline {
public:
    read_deadline(const endpoints& ep, int timeout_ms)
        : ep_(ep), timeout_ms_(timeout_ms), end_ms_(timeout_ms < 0 ? 0 : clock_now(ep) + timeout_ms) {}

    // The next transfer's timeout; false once the deadline has passed.
    bool next(int& transfer_timeout_ms) {
        if (timeout_ms_ < 0 || first_) {
            first_ = false;
            transfer_timeout_ms = timeout_ms_;
            return true;
        }
        const std::int64_t left = end_ms_ - clock_now(ep_);
        if (left <= 0) return false;
        transfer_timeout_ms = static_cast<int>(std::min<std::int64_t>(left, timeout_ms_));
        return true;
    }

private:
    const endpoints& ep_;
    int timeout_ms_;
    std::int64_t end_ms_;
    bool first_ = true;
};

} // namespace

int read_response(const endpoints& ep, std::span<std::uint8_t, response_buffer_size> buffer, std::size_t& received,
                  int timeout_ms) {
    if (ep.response == nullptr) return 0;
    std::array<std::uint8_t, answer_packet_size> packet{};
    read_deadline deadline(ep, timeout_ms);
    int transfer_timeout_ms = 0;
    for (;;) {
        if (!deadline.next(transfer_timeout_ms)) {
            diagnostics::report("usb",
                                "IN 0x%02X: no complete answer within %d ms though transfers completed (%zu bytes)",
                                ep.response->address(), timeout_ms, received);
            return 0;
        }
        packet.fill(0);
        auto r = ep.response->transfer(packet, transfer_timeout_ms);
        if (r.outcome != transfer_outcome::completed) {
            report_transfer(*ep.response, r.outcome, transfer_timeout_ms, received, buffer.size());
            return 0;
        }
        std::size_t moved = std::min(r.moved, packet.size());
        // Counted without wrapping, also from a `received` already past the
        // buffer.
        const std::size_t arrived = received > SIZE_MAX - moved ? SIZE_MAX : received + moved;
        // Asked first before the packet is stored, so that an answer that can
        // never complete ends the read without a byte written past the
        // buffer; then over what is stored.
        const std::span<const std::uint8_t> held(buffer.data(), std::min(received, buffer.size()));
        frame_state state = check_answer(held, arrived, buffer.size());
        if (state != frame_state::invalid) {
            std::copy_n(packet.begin(), moved, buffer.begin() + static_cast<std::ptrdiff_t>(received));
            received = arrived;
            state = check_answer(std::span<const std::uint8_t>(buffer.data(), received), received, buffer.size());
        }
        if (state == frame_state::complete) return 1;
        if (state == frame_state::invalid) {
            diagnostics::report("usb", "IN 0x%02X: answer does not end within %zu bytes", ep.response->address(),
                                buffer.size());
            return 0;
        }
    }
}

namespace {

// `draining`: a timeout is how the drain ends, not an event to report.
int read_exact(const endpoints& ep, endpoint* from, std::span<std::uint8_t> buffer, std::size_t wanted,
               std::size_t& received, int timeout_ms, bool draining = false) {
    received = 0;
    if (from == nullptr) return 0;
    wanted = std::min(wanted, buffer.size());
    std::array<std::uint8_t, max_piece_size> piece{};
    read_deadline deadline(ep, timeout_ms);
    int transfer_timeout_ms = 0;
    while (received < wanted) {
        if (!deadline.next(transfer_timeout_ms)) {
            if (!draining)
                diagnostics::report("usb", "IN 0x%02X: %zu of %zu bytes within %d ms though transfers completed",
                                    from->address(), received, wanted, timeout_ms);
            return 0;
        }
        std::size_t ask = std::min(wanted - received, max_piece_size);
        std::fill_n(piece.begin(), ask, 0);
        auto r = from->transfer(std::span<std::uint8_t>(piece.data(), ask), transfer_timeout_ms);
        if (r.outcome != transfer_outcome::completed) {
            if (!draining || r.outcome != transfer_outcome::timed_out)
                report_transfer(*from, r.outcome, transfer_timeout_ms, received, wanted);
            return 0;
        }
        std::size_t moved = std::min(r.moved, ask);
        std::copy_n(piece.begin(), moved, buffer.begin() + static_cast<std::ptrdiff_t>(received));
        received += moved;
    }
    return 1;
}

} // namespace

int read_response_bytes(const endpoints& ep, std::span<std::uint8_t> buffer, std::size_t wanted, std::size_t& received,
                        int timeout_ms) {
    return read_exact(ep, ep.response, buffer, wanted, received, timeout_ms);
}

int read_image_bytes(const endpoints& ep, std::span<std::uint8_t> buffer, std::size_t wanted, std::size_t& received,
                     int timeout_ms) {
    return read_exact(ep, ep.image, buffer, wanted, received, timeout_ms);
}

void drain_input(const endpoints& ep) {
    std::array<std::uint8_t, max_piece_size> scratch{};
    std::size_t received = 0;
    while (read_exact(ep, ep.response, scratch, scratch.size(), received, drain_timeout_ms, true) == 1) {}
    while (read_exact(ep, ep.image, scratch, scratch.size(), received, drain_timeout_ms, true) == 1) {}
}

} // namespace tavrin::usb
