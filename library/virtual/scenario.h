// A virtual scanner's description: built in, or read from a JSON scenario
// file. The file's format, its members and limits are described in one
// place, the README's "Scenario file" section; scenario_description.h tells
// how a file is read.
#pragma once

#include "protocol/geometry.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::virt {

inline constexpr int sensor_rows = geometry::sensor_pixels; // pixels in one sensor column
inline constexpr int pixels_per_byte = geometry::pixels_per_byte;
// A picture's rows are packed most significant bit first: this bit is the
// leftmost pixel of its byte.
inline constexpr std::uint8_t first_pixel_bit = 0x80;
inline constexpr int max_picture_columns = geometry::max_columns;
// Largest picture parse_pbm accepts in either direction; bounds what a
// file's header can make it allocate.
inline constexpr int max_pbm_extent = 8192;
// Longest texts the library can take: its answer buffer holds 256 bytes, a
// framed answer N + 3, and N counts byte 2 (the selector or request code)
// and, for the MICR answer, the status byte.
inline constexpr std::size_t host_answer_room = protocol::answer_room;
inline constexpr std::size_t info_payload_head = 1; // before the text: the selector
inline constexpr std::size_t micr_payload_head = 2; // before the line: the request's code, the status
inline constexpr std::size_t max_info_text = host_answer_room - protocol::frame_overhead - info_payload_head;
inline constexpr std::size_t max_micr_text = host_answer_room - protocol::frame_overhead - micr_payload_head;

// Counter types (Get_Scanner_Statistics numbering).
inline constexpr int por_counter = 0;
inline constexpr int ink_dots_counter = 9;
inline constexpr int forms_counter = 11;
inline constexpr int micr_docs_counter = 16;
inline constexpr int scan_docs_counter = 24;

// A picture's packed rows, shared by every copy of the picture until one of
// them is changed (writing access makes a copy its own first), so that
// documents naming one file hold one copy. Pointers from the writing
// accessors are valid until the picture is copied.
class picture_bits {
public:
    picture_bits() = default;
    picture_bits(std::initializer_list<std::uint8_t> bytes)
        : bytes_(std::make_shared<std::vector<std::uint8_t>>(bytes)) {}

    void assign(std::size_t count, std::uint8_t value) {
        bytes_ = std::make_shared<std::vector<std::uint8_t>>(count, value);
    }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
    std::uint8_t* data() { return own().data(); }
    const std::uint8_t& operator[](std::size_t i) const { return (*bytes_)[i]; }
    std::uint8_t& operator[](std::size_t i) { return own()[i]; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size(); }
    // Whether both share one copy (for tests).
    bool shares_with(const picture_bits& other) const { return bytes_ && bytes_ == other.bytes_; }

    friend bool operator==(const picture_bits& a, const picture_bits& b) {
        return a.bytes_ == b.bytes_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::vector<std::uint8_t>& own() {
        if (!bytes_)
            bytes_ = std::make_shared<std::vector<std::uint8_t>>();
        else if (bytes_.use_count() > 1)
            bytes_ = std::make_shared<std::vector<std::uint8_t>>(*bytes_);
        return *bytes_;
    }
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

// One side as a person sees it upright: `height` rows of `width` pixels,
// rows packed MSB first, (width + 7) / 8 bytes a row, 1 = black. Padding
// bits after the last column of a row are 0.
struct picture {
    int width = 0;
    int height = 0;
    picture_bits bits;

    int row_bytes() const { return (width + pixels_per_byte - 1) / pixels_per_byte; }
    bool black(int row, int column) const {
        const std::uint8_t byte = bits[static_cast<std::size_t>(row) * row_bytes() + column / pixels_per_byte];
        return (byte & (first_pixel_bit >> (column % pixels_per_byte))) != 0;
    }
    friend bool operator==(const picture&, const picture&) = default;
};

// A white picture of the given size.
picture blank_picture(int width, int height);

// How a document's scan answer is spoiled, for tests of the host's checks:
// wrong_length: 31 bytes, still a complete frame (count byte 28);
// wrong_count: 32 bytes whose bytes 1-2 read 285 (byte 2 = 1), so the frame
//   completes but the count is not 29;
// wrong_code: answer code 'q' instead of 'p'.
enum class scan_answer_fault { none, wrong_length, wrong_count, wrong_code };

// Faults at the USB level, for integrators to test their error handling
// without hardware. A document's fault starts with the first request that
// document is fed to; the scanner's own holds from the start, for every
// command and document.
enum class device_fault {
    none,
    // Requests are taken and never answered: the host's read times out. A
    // document's: its MICR, scan and image answers; the scanner's: every
    // answer, queries included.
    no_answer,
    // Every IN transfer completes at once with no bytes, until a reset
    // command or a power cycle (plugging in again); the scanner's: always.
    zero_length_packets,
    // The IN endpoints stall: every IN transfer fails with a USB error, until
    // a reset command or a power cycle; the scanner's: always.
    stall,
    // Each side's image upload sends only its first after_bytes bytes.
    upload_stops,
    // The scanner is unplugged once the host has read after_bytes bytes of
    // the front side's upload: that transfer ends there, every later one
    // fails. A scenario file's scanner comes back when "attached" is set to
    // false and then to true again.
    unplug_during_upload,
};

// A scenario nests its members four levels deep at most (documents, a
// document, its fault); deeper nesting is refused, so that neither the
// reading nor the explanation of a refusal grows with it.
inline constexpr std::size_t max_scenario_nesting = 32;

// Memory a scenario's pictures may hold: each picture file once, each blank
// side once per width, the demo cheque once. 256 MiB holds a thousand
// different full-width (2520-column) pictures.
inline constexpr std::size_t max_scenario_picture_bytes = std::size_t{256} << 20;

struct scenario_limits {
    std::size_t picture_bytes = max_scenario_picture_bytes;
};

// Largest after_bytes a scenario may give: an upload is never longer.
inline constexpr std::size_t max_upload_fault_bytes = std::size_t{1} << 22;

struct fault_request {
    device_fault kind = device_fault::none;
    std::size_t after_bytes = 0; // for the two upload faults
};

// How the scanner refuses to be opened, so that integrators can rehearse a
// scanner they have no permission for, one another program holds, one that
// goes away while it is opened or one that gives an I/O error. It is still
// listed on the bus.
enum class open_refusal { none, access, busy, no_device, io };

struct document {
    std::string micr_status = "0"; // first character is the status byte
    std::string micr;              // MICR line in the scanner's letters
    picture front;
    picture back;
    scan_answer_fault scan_fault = scan_answer_fault::none;
    fault_request fault;
};

using document_ref = std::shared_ptr<const document>;

// The documents in the scanner's feeder, fed in order. A scenario holds one
// as it describes them; each scanner model draws from its own copy, so one
// scenario can start many models.
class document_source {
public:
    virtual ~document_source() = default;
    // The next document fed; null when the feeder is empty.
    virtual document_ref next() = 0;
    // Documents still held; SIZE_MAX for a feeder that never runs empty.
    virtual std::size_t left() const = 0;
    virtual std::unique_ptr<document_source> copy() const = 0;
    // Puts `d` in after the last document.
    void feed(document d) {
        hold_demo();
        documents_.push_back(std::make_shared<const document>(std::move(d)));
    }
    // Every document held, fed or not, in order.
    const std::vector<document_ref>& documents() const {
        hold_demo();
        return documents_;
    }

protected:
    explicit document_source(std::vector<document> documents);
    // A source that holds the demo cheque takes it from shared_demo_cheque()
    // only when its documents are first asked for, so that opening a
    // scanner draws nothing a scan may never need.
    struct demo_cheque_later {};
    explicit document_source(demo_cheque_later) : demo_later_(true) {}
    void hold_demo() const;
    mutable std::vector<document_ref> documents_;
    mutable bool demo_later_ = false;
    std::size_t fed_ = 0; // documents taken so far
};

// Each document once, in order, and then nothing: a scenario file's
// "documents".
class listed_documents final : public document_source {
public:
    explicit listed_documents(std::vector<document> documents = {}) : document_source(std::move(documents)) {}
    document_ref next() override;
    std::size_t left() const override;
    std::unique_ptr<document_source> copy() const override { return std::make_unique<listed_documents>(*this); }
};

// The documents in turn without end, so the feeder never runs empty (unless
// it holds none): the built-in scanner's demo cheque.
class endless_documents final : public document_source {
public:
    explicit endless_documents(std::vector<document> documents) : document_source(std::move(documents)) {}
    // The demo cheque without end, drawn at the first document asked for.
    static std::shared_ptr<endless_documents> demo() {
        return std::shared_ptr<endless_documents>(new endless_documents(demo_cheque_later{}));
    }
    document_ref next() override;
    std::size_t left() const override;
    std::unique_ptr<document_source> copy() const override { return std::make_unique<endless_documents>(*this); }

private:
    explicit endless_documents(demo_cheque_later later) : document_source(later) {}
};

struct scenario {
    std::uint16_t product = protocol::product_2401;
    bool attached = true;
    bool simulated_time = false;
    std::map<int, std::string> info;      // Get_Scanner_Info type -> text
    std::map<int, std::int32_t> counters; // Get_Scanner_Statistics type -> value
    std::uint8_t status = 0;
    fault_request fault; // the scanner's own
    open_refusal open_error = open_refusal::none;
    // The feeder as described; never null.
    std::shared_ptr<const document_source> feeder = std::make_shared<listed_documents>();
    // Where the scenario came from; empty for the built-in one.
    std::filesystem::path file;
};

// The built-in virtual scanner: defaults for every member and the demo
// cheque in its endless feeder.
scenario builtin_scenario();

// Reads a scenario file; nullopt when it cannot be read or is malformed,
// with `why` (when given) saying what was wrong as "file:line:column:
// member: problem" (line and column where the file shows that member, when
// it does). Prints nothing: the caller reports. Never throws.
std::optional<scenario> load_scenario(const std::filesystem::path& file, std::string* why = nullptr,
                                      const scenario_limits& limits = {});

// Reads only the file's "attached" member (true when absent); nullopt when
// the file cannot be read, is not a JSON object or "attached" is not a
// boolean. Used at every enumeration, so it loads no pictures.
std::optional<bool> read_attached(const std::filesystem::path& file);

// The built-in demo cheque (about 6 x 2.75 inches at 200 dpi, drawn inside
// an 832-row picture 1232 columns wide). Deterministic.
document demo_cheque();
// The demo cheque, drawn once in the process at its first use and shared.
document_ref shared_demo_cheque();

// PBM (P4 or P1, with comments) reader; nullopt when the data is not a valid
// PBM, its size is outside 1..max_pbm_extent, or it holds fewer pixels than
// its header announces. Bytes after the picture are ignored.
std::optional<picture> read_pbm(const std::filesystem::path& file, std::string* why = nullptr);
// `why`, when given, says what is wrong with data that is refused.
std::optional<picture> parse_pbm(const std::string& data, std::string* why = nullptr);

} // namespace tavrin::virt
