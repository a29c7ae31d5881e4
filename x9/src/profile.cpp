#include "profile.h"

#include "fields.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tavrin::x9 {

namespace {

using json = nlohmann::json;

struct refusal {
    std::string text;
};

[[noreturn]] void refuse(const std::string& member, const std::string& what) { throw refusal{member + ": " + what}; }

std::string text_member(const json& j, const char* name, std::size_t longest, bool (*allowed)(std::string_view),
                        const char* kind) {
    if (!j.is_string()) refuse(name, "must be a string");
    const auto s = j.get<std::string>();
    if (s.size() > longest) refuse(name, "'" + s + "' is longer than " + std::to_string(longest) + " characters");
    if (!allowed(s)) refuse(name, "'" + s + "' must be " + kind);
    return s;
}

bool printable(std::string_view s) { return holds_type(s, field_type::ans); }
bool alphanumeric(std::string_view s) { return holds_type(s, field_type::an); }
bool digits_or_empty(std::string_view s) { return s.empty() || all_digits(s); }

std::string routing_member(const json& j, const char* name) {
    if (!j.is_string()) refuse(name, "must be a string of 9 digits");
    const auto s = j.get<std::string>();
    if (s.size() != 9 || !all_digits(s)) refuse(name, "'" + s + "' is not 9 digits");
    if (s == "000000000") refuse(name, "routing number is all zeros");
    if (!aba_valid(s))
        refuse(name,
               "routing number " + s + " fails the check digit (expected " + std::to_string(aba_check_digit(s)) + ")");
    return s;
}

constexpr std::array known = {
    "destination_routing", "destination_name", "origin_routing", "origin_name",     "ece_routing",
    "business_date",       "creation_date",    "creation_time",  "encoding",        "test_file",
    "standard_level",      "items_per_bundle", "cycle",          "cash_letter_id",  "file_id_modifier",
    "first_item_sequence", "contact_name",     "contact_phone",  "deposit_account", "deposit_branch"};

std::string known_list() {
    std::string s;
    for (const char* k : known) s += (s.empty() ? "" : ", ") + std::string(k);
    return s;
}

} // namespace

std::optional<profile> parse_profile(std::string_view text, std::time_t now, std::string& error) {
    try {
        json j;
        try {
            j = json::parse(text.begin(), text.end());
        } catch (const json::parse_error& e) {
            error = std::string("not JSON: ") + e.what();
            return std::nullopt;
        }
        if (!j.is_object()) {
            error = "the profile must be a JSON object";
            return std::nullopt;
        }
        for (const auto& [key, value] : j.items()) {
            bool found = false;
            for (const char* k : known) found = found || key == k;
            if (!found) refuse(key, "unknown member (known: " + known_list() + ")");
        }
        const auto need = [&](const char* name) -> const json& {
            const auto it = j.find(name);
            if (it == j.end()) refuse(name, "missing (required)");
            return *it;
        };
        const auto has = [&](const char* name) { return j.contains(name); };

        profile p;
        p.destination_routing = routing_member(need("destination_routing"), "destination_routing");
        p.origin_routing = routing_member(need("origin_routing"), "origin_routing");
        p.destination_name =
            text_member(need("destination_name"), "destination_name", 18, printable, "printable ASCII");
        p.origin_name = text_member(need("origin_name"), "origin_name", 18, printable, "printable ASCII");
        p.ece_routing = has("ece_routing") ? routing_member(j["ece_routing"], "ece_routing") : p.origin_routing;

        std::tm local{};
        localtime_r(&now, &local);
        char today[16], hhmm[8];
        std::strftime(today, sizeof today, "%Y%m%d", &local);
        std::strftime(hhmm, sizeof hhmm, "%H%M", &local);
        const auto date_member = [&](const char* name) {
            if (!has(name)) return std::string(today);
            const auto s = text_member(j[name], name, 8, printable, "a date");
            if (!valid_date(s)) refuse(name, "'" + s + "' is not a date YYYYMMDD");
            return s;
        };
        p.business_date = date_member("business_date");
        p.creation_date = date_member("creation_date");
        p.creation_time = hhmm;
        if (has("creation_time")) {
            p.creation_time = text_member(j["creation_time"], "creation_time", 4, printable, "a time");
            if (!valid_time(p.creation_time)) refuse("creation_time", "'" + p.creation_time + "' is not a time HHMM");
        }
        if (has("encoding")) {
            const auto& e = j["encoding"];
            if (e == "ebcdic")
                p.enc = encoding::ebcdic;
            else if (e == "ascii")
                p.enc = encoding::ascii;
            else
                refuse("encoding", "must be \"ebcdic\" or \"ascii\"");
        }
        if (has("test_file")) {
            if (!j["test_file"].is_boolean()) refuse("test_file", "must be true or false");
            p.test_file = j["test_file"].get<bool>();
        }
        if (has("standard_level")) {
            const auto& s = j["standard_level"];
            if (s != "03" && s != "30" && s != "35") refuse("standard_level", "must be \"03\", \"30\" or \"35\"");
            p.standard_level = s.get<std::string>();
        }
        if (has("items_per_bundle")) {
            const auto& n = j["items_per_bundle"];
            if (!n.is_number_integer() || n.get<std::int64_t>() < 1 || n.get<std::int64_t>() > max_items_per_bundle)
                refuse("items_per_bundle", "must be an integer from 1 to 9999");
            p.items_per_bundle = n.get<std::uint32_t>();
        }
        if (has("cycle")) {
            p.cycle = text_member(j["cycle"], "cycle", 2, alphanumeric, "letters or digits");
            if (p.cycle.empty()) refuse("cycle", "must not be empty");
        }
        p.cash_letter_id = p.creation_date.substr(4, 4) + p.creation_time;
        if (has("cash_letter_id")) {
            p.cash_letter_id = text_member(j["cash_letter_id"], "cash_letter_id", 8, alphanumeric, "letters or digits");
            if (p.cash_letter_id.empty() || p.cash_letter_id.front() == ' ')
                refuse("cash_letter_id", "must not be empty or start with a blank");
        }
        if (has("file_id_modifier"))
            p.file_id_modifier =
                text_member(j["file_id_modifier"], "file_id_modifier", 1, alphanumeric, "one letter or digit");
        if (has("first_item_sequence")) {
            const auto& n = j["first_item_sequence"];
            if (!n.is_number_unsigned() || n.get<std::uint64_t>() > max_item_sequence)
                refuse("first_item_sequence", "must be an integer from 0 to 999999999999999");
            p.first_item_sequence = n.get<std::uint64_t>();
        }
        if (has("contact_name"))
            p.contact_name = text_member(j["contact_name"], "contact_name", 14, printable, "printable ASCII");
        if (has("contact_phone")) {
            p.contact_phone = text_member(j["contact_phone"], "contact_phone", 10, digits_or_empty, "digits");
            if (!p.contact_phone.empty() && p.contact_phone.size() != 10) refuse("contact_phone", "must be 10 digits");
        }
        if (has("deposit_account"))
            p.deposit_account = text_member(j["deposit_account"], "deposit_account", 18, printable, "printable ASCII");
        if (has("deposit_branch"))
            p.deposit_branch = text_member(j["deposit_branch"], "deposit_branch", 5, printable, "printable ASCII");
        return p;
    } catch (const refusal& r) {
        error = r.text;
        return std::nullopt;
    } catch (const json::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

} // namespace tavrin::x9
