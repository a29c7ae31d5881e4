// The item pipeline after a scan, from its own libraries where they are
// built: image checks of a document's two sides, and cash letters of the
// documents held.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin_agent {

// A request the pipeline cannot take: its words are for the client (400).
class pipeline_refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs every image test on both sides (G4 TIFF files), held to the default
// limits or to `limits` (true: the defaults; an object: a limits file's
// members over them). {"failed", "front": {...}, "back": {...}}, each side
// {"failed", "width_inches", "height_inches", "tests": {name: {"result",
// "value", "limit"}}}. Throws pipeline_refusal for limits refused, and
// std::runtime_error when a side cannot be read.
nlohmann::ordered_json check_item(const nlohmann::json& limits, const std::string& front_tif,
                                  const std::string& back_tif);

// Checks the limits alone, before a cheque goes through; throws
// pipeline_refusal.
void check_limits(const nlohmann::json& limits);

struct cash_letter_item {
    std::string id;
    nlohmann::ordered_json micr; // the document's "micr" member
    std::string front_tif;
    std::string back_tif;
    long long amount_cents = -1; // -1: the MICR line's amount field
};

// The cash letter file's bytes, from a profile (tavrin_x9's writer profile)
// and the items in order. Throws pipeline_refusal naming the document or the
// profile member refused.
std::string write_cash_letter(const nlohmann::json& profile, const std::vector<cash_letter_item>& items,
                              const std::string& work_folder);

} // namespace tavrin_agent
