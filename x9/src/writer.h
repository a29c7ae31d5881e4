// The writer: items checked one by one as they come, the whole file built
// and written when it is closed.
#pragma once

#include "profile.h"
#include "tavrin_x9.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::x9 {

struct item_data {
    std::string routing; // 9 digits
    std::string on_us, aux_on_us, epc;
    std::uint64_t amount = 0;
    int micr_valid = 0;
    std::vector<std::uint8_t> front, back;
    std::optional<Tavrin_X9_Image_Analysis> front_analysis, back_analysis;
};

// Empty when `item` can be written (then `out` holds its copy), else why not.
std::string take_item(const Tavrin_X9_Item& item, item_data& out);

// Empty when `a` is a consistent analysis record, else why not.
std::string check_analysis(const Tavrin_X9_Image_Analysis& a);

// The file's bytes for `items` under `p`; empty with `error` set when the
// counts or totals outgrow their fields.
std::vector<std::uint8_t> build_file(const profile& p, const std::vector<item_data>& items, std::string& error);

// Writes `bytes` to `path` through a temporary file in the same folder and
// a rename; false with `error` set on failure (then nothing is left behind).
bool write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

} // namespace tavrin::x9
