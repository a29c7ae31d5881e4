// The virtual scanner: a deterministic model of the scanner as the host sees
// it over USB. Commands arrive as OUT transfers on 0x01 (read by
// parse_command, scanner_command.h); answers queue on 0x81 (framed answers,
// counters, status) and on the image endpoint (0x86 on product 0x2401, 0x81
// on every other product). Documents come from the scenario's feeder, a
// document_source.
//
// Answers the model gives:
// - Framed answers (information, MICR, scan) begin with the lead byte 0x02.
//   Byte 2 of an information answer is its selector ('0'..'8'); byte 2 of a
//   MICR answer is the request's code ('3' or 't').
// - Scan answer: 32 bytes; byte 3 'p'; bytes 7 and 8 are 0x02 and 0x01;
//   C (11-12) the document's picture width; W (13-14) is 2527, the longest
//   image the scanner takes in columns plus 7, so the host's rounding of W
//   down to a multiple of 8 shows in the upload request (2520); A (17-18) 832;
//   every other byte 0.
// - Empty feeder: a MICR read answers status '4' with an empty line; a scan
//   answers code 'n' with C = 0. Nothing is counted then.
// - Image upload: exactly b * C bytes (b and C from the request) of the last
//   scanned document's side, one answer on the image endpoint, in the
//   scanner's column order (see scanner_columns). Any later command ends an
//   upload the host has not read to the end: its unread bytes are dropped, so
//   the tail the host never asks for (b * C mod 64) cannot reach the next
//   answer on a product that shares 0x81.
// - Counters: # MICR DOCS (16) +1 per document read, # SCAN DOCS (24) +1 per
//   document scanned (a MICR-and-scan counts in both), # FORMS (11) +1 per
//   print, # INK-DOTS (9) +24 per printed character other than a space,
//   # POR (0) +1 per reset command.
// - A print prefix makes the next OUT transfer the text to print, unless that
//   transfer is itself a command (1B 02 ..., 1B 03 ... or the reset): then
//   the prefix is abandoned, as when the host never sent its text.
//
// - Faults a scenario asks for (virt::device_fault): answers withheld, IN
//   transfers completing with nothing, stalled IN endpoints, an upload cut
//   short, an unplug during the upload (condition() tells the bus).
// - Printed texts: the last max_printed_texts are kept.
//
// Thread-safe: the host's transfers, the emulated-USB handler and a test may
// call it from different threads.
#pragma once

#include "protocol/protocol.h"
#include "virtual/device_model.h"
#include "virtual/scanner_command.h"
#include "virtual/scenario.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::virt {

inline constexpr std::uint16_t product_with_image_endpoint = protocol::product_2401;
inline constexpr std::uint16_t product_without_image_endpoint = protocol::product_1201;
inline constexpr std::uint8_t command_address = protocol::command_endpoint;
inline constexpr std::uint8_t response_address = protocol::response_endpoint;
inline constexpr std::uint8_t image_address = protocol::image_endpoint;

inline constexpr std::uint8_t answer_lead_byte = protocol::answer_lead;
inline constexpr std::uint8_t answer_etx = protocol::etx;
inline constexpr std::size_t scan_answer_size = protocol::scan_answer_size;
inline constexpr std::uint8_t good_scan_code = protocol::good_scan_code;
inline constexpr std::uint8_t spoiled_scan_code = 'q';
inline constexpr std::uint8_t empty_feeder_scan_code = 'n';
inline constexpr char good_micr_status = static_cast<char>(protocol::good_micr_status);
inline constexpr char empty_feeder_micr_status = '4';
inline constexpr std::uint16_t scan_answer_w = 2527;
inline constexpr std::uint8_t scan_answer_byte7 = 0x02;
inline constexpr std::uint8_t scan_answer_byte8 = 0x01;
inline constexpr std::int32_t ink_dots_per_character = 24;
// Largest upload the model builds (b * C); a bigger request is not answered.
inline constexpr std::size_t max_upload_bytes = 1u << 22;
// Printed texts the model keeps, the latest ones: a long run of prints must
// not grow without end.
inline constexpr std::size_t max_printed_texts = 1000;
// Sides whose column bytes the model keeps ready, the ones uploaded last: a
// feeder going round a few documents (the demo cheque's two sides, two
// documents taken in turn) uploads each from its kept bytes, and a long list
// of different pictures holds at most this many extra copies.
inline constexpr std::size_t kept_column_sides = 8;

// One side of a picture as the scanner sends it: `columns` columns of
// `bytes_per_column` bytes; byte j of column x holds sensor pixels 8j..8j+7,
// MSB first. Sensor pixel s of column x is upright pixel (831 - s, x) of the
// front, or (831 - s, columns - 1 - x) of the back. Pixels outside the
// picture are white.
std::vector<std::uint8_t> scanner_columns(const picture& p, bool back, int bytes_per_column, int columns);

class scanner_model final : public device_model {
public:
    explicit scanner_model(scenario s);

    std::uint16_t product_id() const;
    // How the scanner refuses to be opened (none: it opens).
    open_refusal open_error() const { return open_error_; }
    // IN endpoint that carries image data for this product.
    std::uint8_t image_endpoint_address() const;

    void receive(std::uint8_t address, std::span<const std::uint8_t> bytes) override;
    std::optional<std::size_t> send(std::uint8_t address, std::span<std::uint8_t> out) override;
    // Power cycle: drops every queued answer and the command in progress,
    // and ends a document's fault.
    void clear_pending() override;
    endpoint_condition condition(std::uint8_t address) const override;

    // Puts bytes on an IN endpoint as one answer, as if left over from an
    // earlier exchange (for the host's drain).
    void queue_stale(std::uint8_t address, std::vector<std::uint8_t> bytes);
    // Bytes still queued on an IN endpoint.
    std::size_t pending_bytes(std::uint8_t address) const;

    // The validation texts printed, in order, exactly as received: the last
    // max_printed_texts of them.
    std::vector<std::string> printed() const;
    std::int32_t counter(int type) const;
    // Documents the feeder still holds; SIZE_MAX for an endless feeder.
    std::size_t documents_left() const;
    int resets() const; // reset commands received

    // Appends a document to the feeder.
    void feed(document d);

private:
    using shared_bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    struct answer {
        shared_bytes bytes;     // shared with the kept column bytes for an upload
        std::size_t length = 0; // of bytes, the ones sent
        std::size_t taken = 0;
        bool image = false; // part of an image upload
        // The scanner is unplugged once this many bytes are taken.
        std::size_t unplug_at = SIZE_MAX;
    };

    void run(const scanner_command& c);
    void print(std::span<const std::uint8_t> text);
    void reset();
    // Drops queued answers, the document under way and the fault conditions.
    void drop_pending();
    void upload(const scanner_command& request);
    void queue(std::uint8_t address, std::vector<std::uint8_t> bytes);
    void queue(std::uint8_t address, shared_bytes bytes, std::size_t length, bool image);
    // The side's bytes as the scanner sends them, made at its first upload
    // and kept for the next ones.
    shared_bytes columns_of(const picture& p, bool back, int bytes_per_column, int columns);
    void queue_framed(std::vector<std::uint8_t> payload);
    void queue_micr_answer(const document_ref& d, std::uint8_t code);
    void queue_scan_answer(const document_ref& d);
    void drop_image_data();
    // A document's fault starts when it is fed.
    void start_fault(const document_ref& d);
    // The document's answers (or every answer) are never sent.
    bool withheld(const document_ref& d) const;
    // The upload fault in force for `d`: its own, else the scanner's.
    fault_request upload_fault(const document_ref& d) const;

    std::uint16_t product_;
    const open_refusal open_error_;
    std::map<int, std::string> info_;
    std::map<int, std::int32_t> counters_;
    std::uint8_t status_;

    std::unique_ptr<document_source> feeder_;

    document_ref scanned_;       // the document whose sides an upload sends
    document_ref awaiting_scan_; // read by a MICR-and-scan, scan answer not yet asked
    bool text_expected_ = false; // a print prefix came; the text follows

    std::map<std::uint8_t, std::deque<answer>> queues_;
    std::deque<std::string> printed_;

    struct kept_columns {
        picture_bits source; // holds the picture, so its bytes stay the same
        int width = 0, height = 0;
        bool back = false;
        int bytes_per_column = 0, columns = 0;
        shared_bytes bytes;
    };
    std::deque<kept_columns> kept_; // the latest first

    fault_request scanner_fault_; // in force from the start
    bool empty_packets_ = false;  // a document's zero_length_packets
    bool stalled_ = false;        // a document's stall
    bool gone_ = false;           // unplugged during an upload
    int resets_ = 0;
    mutable std::mutex mutex_;
};

} // namespace tavrin::virt
