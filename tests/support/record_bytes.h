// Comparing the public header's records in tests: byte for byte, where a call
// must leave a record untouched, or member by member, where two records must
// hold the same fields.
#pragma once

#include "tavrin_dll.h"

#include <array>
#include <cstring>

namespace tavrin::testing {

// Every byte of an object, padding included: a snapshot to check that a call
// wrote nothing at all into it.
template <typename T>
std::array<unsigned char, sizeof(T)> object_bytes(const T& object) {
    std::array<unsigned char, sizeof(T)> bytes{};
    std::memcpy(bytes.data(), &object, sizeof(T));
    return bytes;
}

// Two MICR records hold the same fields, each text slot over its whole size
// (the bytes after its terminator too, so nothing of an earlier line hides
// there). Padding belongs to no field and is left out.
inline bool same_fields(const MICR_Parsed& a, const MICR_Parsed& b) {
    auto same_slot = [](const auto& x, const auto& y) { return std::memcmp(x, y, sizeof x) == 0; };
    return a.micr_status == b.micr_status && a.check_type == b.check_type && same_slot(a.micr_text, b.micr_text) &&
           same_slot(a.routing, b.routing) && same_slot(a.account, b.account) &&
           same_slot(a.check_number, b.check_number) && same_slot(a.bank, b.bank) &&
           same_slot(a.aux_onus, b.aux_onus) && same_slot(a.amount, b.amount) && a.epc == b.epc;
}

} // namespace tavrin::testing
