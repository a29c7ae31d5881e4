// Device access: the one seam between the library and a USB stack.
//
// Everything above this file (discovery, transport, commands) sees only these
// classes; which backend runs (libusb for real scanners, the in-process
// virtual scanner) is decided at run time. Backends map their own error codes
// onto the three transfer outcomes here and nowhere else.
//
// Threads: device objects and endpoints are used from client threads one
// call at a time (the exports hold the library's lock). A change watch is
// made on a client thread (when a notice registration is made) and then used
// from the library's monitor thread only, while client calls go on
// transferring.
#pragma once

#include "protocol/protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tavrin::usb {

// The two device interface classes the scanner can be bound under. Both
// enumerate the scanner vendor's devices; the fallback is tried when the
// primary finds none.
enum class interface_class { primary, fallback };

inline constexpr std::uint16_t scanner_vendor_id = protocol::vendor_id;

enum class transfer_outcome {
    completed, // ended within the timeout (moved may still be short)
    timed_out, // did not end in time; it was cancelled and reaped
    failed,    // ended with a USB error: device gone, stall, I/O error
};

struct transfer_result {
    transfer_outcome outcome;
    std::size_t moved; // bytes moved before the transfer ended
};

// Endpoint attribute values (bits 0-1 of bmAttributes).
inline constexpr std::uint8_t attributes_control = 0;
inline constexpr std::uint8_t attributes_isochronous = 1;
inline constexpr std::uint8_t attributes_bulk = 2;
inline constexpr std::uint8_t attributes_interrupt = 3;
inline constexpr std::uint8_t attributes_type_mask = 0x03; // the bits that hold them
// Bit 7 of an endpoint's address is set for IN (device to host).
inline constexpr std::uint8_t address_in = 0x80;

class endpoint {
public:
    virtual ~endpoint() = default;
    virtual std::uint8_t address() const = 0;    // bit 7 set for IN
    virtual std::uint8_t attributes() const = 0; // 2 bulk, 3 interrupt
    // One transfer, blocking. OUT sends all of `buffer`; IN receives up to
    // buffer.size() bytes. timeout_ms < 0 waits without limit. A transfer
    // that times out is cancelled and reaped before this returns, so no
    // transfer outlives the call. Only valid while the device stays open.
    virtual transfer_result transfer(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
};

// Why a device could not be opened, as far as the backend can tell; for the
// diagnostics only, open() still just fails.
enum class open_problem {
    none,       // the last open succeeded, or none was tried
    not_listed, // no device at that index
    access,     // no permission to use the device
    busy,       // another program or a kernel driver holds it
    no_device,  // it went away before it could be opened
    io,         // an I/O error or any other USB error
};

struct open_failure {
    open_problem problem = open_problem::none;
    // The step that failed and the backend's own name for the error, such
    // as "libusb_open" and "LIBUSB_ERROR_ACCESS"; static strings.
    const char* step = "";
    const char* error = "";
    // The device's IDs when the backend could read them without opening it;
    // 0 otherwise.
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

// One device object per interface class, as the scanner's original device
// library gives them: a list of present devices, one of which can be open.
class device_object {
public:
    virtual ~device_object() = default;
    // Number of present devices of the class (0 to 255), read afresh.
    virtual int device_count() = 0;
    // Opens device `index` (counted from 0), closing any open device first.
    // False when index is out of range or the device cannot be opened.
    virtual bool open(int index) = 0;
    // Why the last open() failed; problem none after one that succeeded.
    virtual open_failure last_open_failure() const = 0;
    // IDs of the open device; 0 when none is open.
    virtual std::uint16_t vendor_id() const = 0;
    virtual std::uint16_t product_id() const = 0;
    // Endpoint list of the open device; [0] is the control endpoint. Empty
    // when no device is open. Pointers stay valid until close() or open().
    virtual std::span<endpoint* const> endpoints() = 0;
    virtual void close() = 0;
};

// Reports arrivals and removals of scanner-vendor devices; it sees only
// changes after its creation.
class change_watch {
public:
    virtual ~change_watch() = default;
    // Waits up to max_wait_ms (real time) for a change. True when at least
    // one arrival or removal happened since the previous call.
    virtual bool wait_for_change(int max_wait_ms) = 0;
};

class usb_backend {
public:
    virtual ~usb_backend() = default;
    // Null when the backend cannot give a device object (for instance the
    // USB stack cannot be initialised).
    virtual std::unique_ptr<device_object> create(interface_class cls) = 0;
    // Every fixed pause of the library goes through here, so a simulated
    // clock covers pauses as well as transfer timeouts.
    virtual void pause(int ms) = 0;
    // The backend's clock in milliseconds (monotonic; simulated on a
    // simulated bus), against which the reads keep their overall deadline.
    virtual std::int64_t now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Null when the backend cannot report changes.
    virtual std::unique_ptr<change_watch> watch_changes() = 0;
};

} // namespace tavrin::usb
