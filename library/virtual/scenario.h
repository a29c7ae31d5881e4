// A virtual scanner's description: built in, or read from a JSON scenario
// file (see README, "Scenario file").
//
// Scenario file members, all optional (a missing member keeps the built-in
// value; a member of the wrong type, an unknown member or a picture that
// cannot be read makes the whole file malformed):
//   "product"   "0x2401" | "0x1201" (any 16-bit value, as a hex or decimal
//               string or a number)
//   "attached"  true | false
//   "time"      "real" | "simulated"
//   "info"      { "<type>": "text", ... }  merged over the built-in texts
//   "counters"  { "<type>": number, ... }  merged over the built-in counters
//               (-2^31 .. 2^32-1; stored as the scanner's 32 bits)
//   "status"    0 .. 255
//   "documents" [ { "micr_status": "0", "micr": "...", "front": "f.pbm",
//                   "back": "b.pbm", "scan_answer": "good" | "wrong_length"
//                   | "wrong_count" | "wrong_code" }, ... ]
// A document's missing "micr" or pictures come from the demo cheque; when only
// one picture is given the other side is blank paper of the same width.
// Picture paths are relative to the scenario file. Without "documents" the
// feeder holds demo cheques without end; with it, exactly the listed
// documents, in order, and then nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::virt {

inline constexpr int sensor_rows = 832; // pixels in one sensor column
inline constexpr int max_picture_columns = 2520;
// Largest picture parse_pbm accepts in either direction; bounds what a
// file's header can make it allocate.
inline constexpr int max_pbm_extent = 8192;
// Longest texts a framed answer can carry (its count byte includes byte 2
// and, for the MICR answer, the status byte).
inline constexpr std::size_t max_info_text = 254;
inline constexpr std::size_t max_micr_text = 253;

// One side as a person sees it upright: `height` rows of `width` pixels,
// rows packed MSB first, (width + 7) / 8 bytes a row, 1 = black. Padding
// bits after the last column of a row are 0.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    int row_bytes() const { return (width + 7) / 8; }
    bool black(int row, int column) const {
        return (bits[static_cast<std::size_t>(row) * row_bytes() + column / 8] >> (7 - column % 8)) & 1;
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

struct document {
    std::string micr_status = "0"; // first character is the status byte
    std::string micr;               // MICR line in the scanner's letters
    picture front;
    picture back;
    scan_answer_fault scan_fault = scan_answer_fault::none;
};

struct scenario {
    std::uint16_t product = 0x2401;
    bool attached = true;
    bool simulated_time = false;
    std::map<int, std::string> info;         // Get_Scanner_Info type -> text
    std::map<int, std::int32_t> counters;    // Get_Scanner_Statistics type -> value
    std::uint8_t status = 0;
    std::vector<document> documents;
    // The feeder serves `documents` in turn without end (the built-in
    // scenario: one demo cheque, so the feeder never runs empty). When false
    // each document is served once and then the feeder is empty.
    bool endless = false;
    // Where the scenario came from; empty for the built-in one.
    std::filesystem::path file;
};

// The built-in virtual scanner: defaults for every member and the demo
// cheque in its endless feeder.
scenario builtin_scenario();

// Reads a scenario file; nullopt when it cannot be read or is malformed.
// Never throws.
std::optional<scenario> load_scenario(const std::filesystem::path& file);

// Reads only the file's "attached" member (true when absent); nullopt when
// the file cannot be read, is not a JSON object or "attached" is not a
// boolean. Used at every enumeration, so it loads no pictures.
std::optional<bool> read_attached(const std::filesystem::path& file);

// The built-in demo cheque (about 6 x 2.75 inches at 200 dpi, drawn inside
// an 832-row picture 1232 columns wide). Deterministic.
document demo_cheque();

// PBM (P4 or P1, with comments) reader; nullopt when the data is not a valid
// PBM, its size is outside 1..max_pbm_extent, or it holds fewer pixels than
// its header announces. Bytes after the picture are ignored.
std::optional<picture> read_pbm(const std::filesystem::path& file);
std::optional<picture> parse_pbm(const std::string& data);

} // namespace tavrin::virt
