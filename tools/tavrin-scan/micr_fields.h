// A MICR line split into the cheque's fields, and the routing number's
// check digit.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin_scan {

struct micr_fields {
    std::string line;
    std::string routing;
    std::string account;
    std::string check_number;
    std::string bank;
    std::string aux_onus;
    std::string amount;
    std::string epc; // one digit, or empty
    int check_type = 0;
};

// Splits `line` with the library's Parse_MICR. Empty when the library refuses
// it or it does not fit the record's line slot.
std::optional<micr_fields> split_micr_line(std::string_view line);

// The ABA check: weights 3, 7, 1 over nine digits, sum a multiple of 10.
// Only shown to the user; it never changes a field.
struct routing_check {
    enum class verdict { valid, invalid, not_checked } result = verdict::not_checked;
    int expected_digit = -1; // the ninth digit that would make it valid, when invalid
};
routing_check check_routing(std::string_view routing);
const char* verdict_name(routing_check::verdict v);   // "valid", "invalid", "not_checked"
std::string verdict_text(const routing_check& check); // for people

// {"status", "read", "line", "routing", "routing_check", ...}; the fields only
// when the line was read and split.
nlohmann::ordered_json micr_json(char status, const std::optional<micr_fields>& fields);

// The small aligned table for people, two spaces in.
std::string micr_table(const micr_fields& fields);

// What one MICR read gave, reported alike by every subcommand that reads.
struct micr_read {
    char status = '0';  // the scanner's status character
    std::string line;   // as the scanner sent it
    bool split = false; // the line was handed to the parser
    std::optional<micr_fields> fields;

    // Splits `line` when `try_split`.
    static micr_read of(char status, std::string line, bool try_split);

    bool good() const { return fields.has_value(); }
    nlohmann::ordered_json json() const;
    // The fields' table, or the line saying what went wrong.
    std::string text() const;
    // For standard error, when not good().
    std::string problem() const;
};

} // namespace tavrin_scan
