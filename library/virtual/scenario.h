// A virtual scanner's description: built in, or read from a JSON scenario
// file (see README, "Scenario file").
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::virt {

inline constexpr int sensor_rows = 832; // pixels in one sensor column
inline constexpr int max_picture_columns = 2520;

// One side as a person sees it upright: `height` rows of `width` pixels,
// rows packed MSB first, (width + 7) / 8 bytes a row, 1 = black.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    int row_bytes() const { return (width + 7) / 8; }
    bool black(int row, int column) const {
        return (bits[static_cast<std::size_t>(row) * row_bytes() + column / 8] >> (7 - column % 8)) & 1;
    }
};

// How a document's scan answer is spoiled, for tests of the host's checks.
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
    // Where the scenario came from; empty for the built-in one.
    std::filesystem::path file;
};

// The built-in virtual scanner: defaults for every member and the demo
// cheque in its feeder.
scenario builtin_scenario();

// Reads a scenario file; nullopt when it cannot be read or is malformed
// (missing members take the built-in defaults; a present member of the wrong
// type or a picture that cannot be read is malformed).
std::optional<scenario> load_scenario(const std::filesystem::path& file);

// Reads only the file's "attached" member (true when absent); nullopt when
// the file cannot be read or is malformed. Used at every enumeration.
std::optional<bool> read_attached(const std::filesystem::path& file);

// The built-in demo cheque (about 6 x 2.75 inches at 200 dpi).
document demo_cheque();

// PBM (P4 or P1) reader; nullopt when the data is not a valid PBM.
std::optional<picture> read_pbm(const std::filesystem::path& file);
std::optional<picture> parse_pbm(const std::string& data);

} // namespace tavrin::virt
