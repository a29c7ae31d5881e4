// The record layouts: for each record type the checker knows field by
// field, its fields' positions, types, usage and code lists.
#pragma once

#include "fields.h"

#include <span>
#include <string_view>

namespace tavrin::x9 {

// What a field's value must be beyond its type.
enum class value_rule {
    none,
    date,             // YYYYMMDD
    time,             // HHMM
    routing,          // 9 digits passing the ABA check, not all zeros
    ece_routing,      // the same, but a failed check digit is a warning: some receivers take a customer number
    reserved_routing, // reserved (blank), or in some profiles a return location routing number
};

struct field_spec {
    int number;
    int pos; // 1-based, as the layouts count
    int len;
    field_type type;
    bool mandatory;
    const char* name;
    // Allowed values: for one-character fields the characters themselves,
    // for longer ones a blank-separated list; null when any value of the type
    // will do. Blank (an unused conditional field) is never in the list.
    const char* codes;
    value_rule rule;
};

struct record_form {
    int type;
    const char* name;
    int length; // fixed length, or the fixed part of a variable record
    std::span<const field_spec> fields;
};

inline constexpr int fixed_record_length = 80;
inline constexpr int image_data_fixed_length = 117;   // type 52 without key, signature and image
inline constexpr int image_data_key_length_pos = 102; // 52 field 14
inline constexpr int addendum_b_fixed_length = 46;    // type 27 without its key

// The layout of `type`, or null for a type checked only for its place.
const record_form* find_record_form(int type);

// Whether `type` is a record type of the standard at all.
bool known_record_type(int type);

// Whether `value` (a field's whole text) is in `codes` (see field_spec).
bool code_listed(std::string_view value, const char* codes);

// The text of `f` in the record text `rec` (which must be long enough).
inline std::string_view field_text(std::string_view rec, const field_spec& f) {
    return rec.substr(static_cast<std::size_t>(f.pos - 1), static_cast<std::size_t>(f.len));
}

} // namespace tavrin::x9
