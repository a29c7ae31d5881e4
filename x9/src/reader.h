// The reader and checker: frames any X9.100-187 file (with or without length
// prefixes, EBCDIC or ASCII), checks every record and the file's structure
// and totals, and hands back its items.
#pragma once

#include "charset.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::x9 {

enum class severity { error = 1, warning = 2 };

struct finding {
    severity level;
    std::size_t record_index; // 1-based; 0 for the file as a whole
    std::uint64_t offset;
    int record_type; // -1 when unknown
    std::string field;
    std::string message;
};

struct image_ref {
    bool present = false;
    std::size_t offset = 0; // into the report's bytes
    std::size_t size = 0;
};

struct read_item {
    std::size_t record_index = 0;
    std::size_t cash_letter = 0;
    std::size_t bundle = 0;
    std::string routing, on_us, aux_on_us, epc, sequence;
    std::int64_t amount_cents = -1;
    int micr_valid = 0;
    image_ref front, back;
};

struct check_summary {
    std::size_t errors = 0, warnings = 0, records = 0;
    std::size_t cash_letters = 0, bundles = 0, items = 0, images = 0;
    std::uint64_t total_cents = 0;
    bool encoding_known = false;
    encoding enc = encoding::ebcdic;
    bool length_prefixed = false;
};

struct check_result {
    std::vector<std::uint8_t> bytes;
    std::vector<finding> findings; // at most max_listed_findings, then one saying how many more
    std::vector<read_item> items;
    check_summary summary;
};

// Findings kept in full; the rest are only counted, so that a hostile file
// cannot make the report many times its own size.
inline constexpr std::size_t max_listed_findings = 2000;

// Checks `bytes` (taken over by the result).
check_result check_bytes(std::vector<std::uint8_t> bytes);

} // namespace tavrin::x9
