#include "micr_fields.h"

#include "tavrin_dll.h"

#include <cstring>
#include <sstream>

namespace tavrin_scan {

namespace {

template <std::size_t N>
std::string slot_text(const char (&slot)[N]) {
    return std::string(slot, strnlen(slot, N));
}

constexpr char good_read = TAVRIN_MICR_GOOD;

} // namespace

std::optional<micr_fields> split_micr_line(std::string_view line) {
    MICR_Parsed parsed{};
    // The record keeps the line in its own slot; a longer one would come back cut.
    if (line.size() >= sizeof parsed.micr_text || line.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(line);
    parsed.micr_status = good_read;
    if (Parse_MICR(text.c_str(), 0, &parsed) != 1) return std::nullopt;
    micr_fields f;
    f.line = slot_text(parsed.micr_text);
    f.routing = slot_text(parsed.routing);
    f.account = slot_text(parsed.account);
    f.check_number = slot_text(parsed.check_number);
    f.bank = slot_text(parsed.bank);
    f.aux_onus = slot_text(parsed.aux_onus);
    f.amount = slot_text(parsed.amount);
    if (parsed.epc != 0) f.epc = std::string(1, parsed.epc);
    f.check_type = parsed.check_type;
    return f;
}

routing_check check_routing(std::string_view routing) {
    routing_check check;
    if (routing.size() != 9) return check;
    static constexpr int weights[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
    int first_eight = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (routing[i] < '0' || routing[i] > '9') return check;
        if (i < 8) first_eight += weights[i] * (routing[i] - '0');
    }
    const int expected = (10 - first_eight % 10) % 10;
    if (routing[8] - '0' == expected) {
        check.result = routing_check::verdict::valid;
    } else {
        check.result = routing_check::verdict::invalid;
        check.expected_digit = expected;
    }
    return check;
}

const char* verdict_name(routing_check::verdict v) {
    switch (v) {
    case routing_check::verdict::valid: return "valid";
    case routing_check::verdict::invalid: return "invalid";
    case routing_check::verdict::not_checked: break;
    }
    return "not_checked";
}

std::string verdict_text(const routing_check& check) {
    switch (check.result) {
    case routing_check::verdict::valid: return "check digit valid";
    case routing_check::verdict::invalid:
        return "check digit INVALID, expected " + std::to_string(check.expected_digit);
    case routing_check::verdict::not_checked: break;
    }
    return "check digit not checked (not nine digits)";
}

nlohmann::ordered_json micr_json(char status, const std::optional<micr_fields>& fields) {
    nlohmann::ordered_json j;
    j["status"] = std::string(1, status);
    j["read"] = fields.has_value();
    if (fields) {
        j["line"] = fields->line;
        j["routing"] = fields->routing;
        j["routing_check"] = verdict_name(check_routing(fields->routing).result);
        j["account"] = fields->account;
        j["check_number"] = fields->check_number;
        j["bank"] = fields->bank;
        j["aux_onus"] = fields->aux_onus;
        j["amount"] = fields->amount;
        j["epc"] = fields->epc;
        j["check_type"] = fields->check_type;
    }
    return j;
}

std::string micr_table(const micr_fields& f) {
    std::ostringstream out;
    auto row = [&](const char* label, const std::string& value, const std::string& note = {}) {
        out << "  " << label << std::string(14 - std::strlen(label), ' ') << value;
        if (!note.empty()) out << "   (" << note << ")";
        out << '\n';
    };
    row("MICR line", f.line);
    row("routing", f.routing, f.routing.empty() ? std::string{} : verdict_text(check_routing(f.routing)));
    row("account", f.account);
    row("check number", f.check_number);
    row("bank", f.bank);
    row("aux on-us", f.aux_onus);
    row("amount", f.amount);
    if (!f.epc.empty()) row("EPC", f.epc);
    return out.str();
}

micr_read micr_read::of(char status, std::string line, bool try_split) {
    micr_read r;
    r.status = status;
    r.line = std::move(line);
    r.split = try_split;
    if (try_split) r.fields = split_micr_line(r.line);
    return r;
}

nlohmann::ordered_json micr_read::json() const {
    auto j = micr_json(status, fields);
    // A good read that could not be split keeps its line.
    if (split && !fields) j["line"] = line;
    return j;
}

namespace {

// Parse_MICR's record holds the line in a slot of this many characters.
constexpr std::size_t slot_characters = TAVRIN_MICR_LINE_MAX;
// A scan's record holds at most this many; the scanner's status 'L' says
// that a good line was longer.
constexpr std::size_t scan_slot_characters = sizeof(Scan_Results::micr_text) - 1;

std::string too_long_for_scan_record() {
    return "longer than the " + std::to_string(scan_slot_characters) + " characters of the scan record (status 'L')";
}

bool outgrows_slot(const micr_read& r) { return r.split && r.line.size() > slot_characters; }

} // namespace

std::string micr_read::text() const {
    if (fields) return micr_table(*fields);
    if (outgrows_slot(*this))
        return "  MICR line     " + line + "\n  MICR          not split: " + std::to_string(line.size()) +
               " characters, longer than the record's text slot (" + std::to_string(slot_characters) + ")\n";
    if (status == TAVRIN_MICR_TOO_LONG) return "  MICR          not read: " + too_long_for_scan_record() + "\n";
    return std::string("  MICR          misread (status '") + status + "')\n";
}

std::string micr_read::problem() const {
    if (outgrows_slot(*this))
        return "MICR line not split: " + std::to_string(line.size()) +
               " characters, longer than the record's text slot (" + std::to_string(slot_characters) + ")";
    if (split) return "MICR line could not be split: " + line;
    if (status == TAVRIN_MICR_TOO_LONG) return "MICR line not read: " + too_long_for_scan_record();
    return std::string("MICR misread (status '") + status + "')";
}

} // namespace tavrin_scan
