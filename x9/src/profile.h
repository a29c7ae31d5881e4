// The writer's profile: the parties, dates, encoding and numbering of a
// cash letter file, read from a JSON object.
#pragma once

#include "charset.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::x9 {

struct profile {
    std::string destination_routing, destination_name;
    std::string origin_routing, origin_name;
    std::string ece_routing;                                 // default: origin_routing
    std::string business_date, creation_date, creation_time; // default: today, today, now
    encoding enc = encoding::ebcdic;
    bool test_file = true;
    std::string standard_level = "35";
    std::uint32_t items_per_bundle = 300;
    std::string cycle = "01";
    std::string cash_letter_id; // default: creation MMDD and HHMM
    std::string file_id_modifier = "A";
    std::uint64_t first_item_sequence = 1;
    std::string contact_name, contact_phone;
    std::string deposit_account, deposit_branch; // the BOFD addendum's depositor account and branch
};

inline constexpr std::uint32_t max_items_per_bundle = 9999;
inline constexpr std::uint64_t max_item_sequence = 999999999999999ULL;

// The profile in `json`, its defaults taken from `now` (local time). On a
// refusal nullopt, and `error` says "member: what is wrong".
std::optional<profile> parse_profile(std::string_view json, std::time_t now, std::string& error);

} // namespace tavrin::x9
