// Reading and checking a scenario file: its text becomes a
// scenario_description, member by member, with no picture read. A refusal
// names the member and, found by a second walk over the text, its place.
#include "virtual/scenario_description.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace tavrin::virt {

namespace {

using json = nlohmann::json;

// A scenario file is a few members and some file names; a larger file is
// not one of ours.
constexpr std::uintmax_t max_scenario_file_bytes = 1 << 20;

constexpr int decimal = 10;
constexpr int hexadecimal = 16;
// "0x" or "0X" before a hexadecimal product number.
constexpr std::size_t hex_prefix_size = 2;
// Between the place and the problem in nlohmann's parse error messages.
constexpr std::string_view message_separator = ": ";
// nlohmann's error for a number too large for a double.
constexpr int number_overflow_error = 406;

std::nullopt_t refuse(scenario_refusal& why, std::string member, std::string problem,
                      std::optional<std::size_t> offset = std::nullopt) {
    why = {std::move(member), std::move(problem), offset};
    return std::nullopt;
}

std::string names_of(const std::set<std::string>& known) {
    std::string list;
    for (const auto& name : known) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// A byte offset of the file as line and column, both from 1.
struct text_position {
    std::size_t line = 1;
    std::size_t column = 1;
};

text_position position_of(const std::string& text, std::size_t offset) {
    text_position p;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    return p;
}

// nlohmann's parser reads through counting_iterator, so each SAX event knows
// how far the reading has come; a token's start is found back from there.
struct counting_iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char** reached = nullptr;

    reference operator*() const { return *at; }
    counting_iterator& operator++() {
        ++at;
        *reached = at;
        return *this;
    }
    counting_iterator operator++(int) {
        counting_iterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const counting_iterator& other) const { return at == other.at; }
    bool operator!=(const counting_iterator& other) const { return at != other.at; }
};

// One walk over the text with nlohmann's SAX interface. It stops at a syntax
// error, a number out of range or nesting deeper than max_scenario_nesting,
// and says where. Given a member path ("documents[1].front"), it also notes
// where the deepest part of that path the text shows begins: each level
// keeps only how much of the path it matches, so the walk takes memory
// linear in the nesting, however deep.
class json_walk final : public nlohmann::json_sax<json> {
public:
    json_walk(const std::string& text, std::string_view target) : text_(text), target_(target), reached_(text.data()) {}

    // False when the walk was stopped; refusal() says why.
    bool run() {
        counting_iterator first{text_.data(), &reached_};
        counting_iterator last{text_.data() + text_.size(), &reached_};
        return json::sax_parse(first, last, this, nlohmann::detail::input_format_t::json, /*strict=*/true,
                               /*ignore_comments=*/true);
    }
    const scenario_refusal& refusal() const { return refusal_; }
    // Where the deepest part of the target begins; nullopt when the text
    // shows none of it.
    std::optional<std::size_t> found() const { return found_; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (stack_.empty()) return true;
        level& l = stack_.back();
        l.key_matched = no_match;
        if (l.matched == no_match) return true;
        // A member of the top-level object is named alone, a deeper one
        // after a dot.
        const std::string piece = stack_.size() == 1 ? name : "." + name;
        l.key_matched = extend(l.matched, piece, string_start(offset()));
        return true;
    }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        if (ex.id == number_overflow_error) {
            refuse(refusal_, {}, "the number " + last_token + " is out of range",
                   position >= last_token.size() ? position - last_token.size() : 0);
            return false;
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
        const std::string what = ex.what();
        const auto column = what.find("column ");
        const auto colon = column == std::string::npos ? std::string::npos : what.find(message_separator, column);
        refuse(refusal_, {}, colon == std::string::npos ? what : what.substr(colon + message_separator.size()),
               position > 0 ? position - 1 : 0);
        return false;
    }

private:
    static constexpr std::size_t no_match = std::numeric_limits<std::size_t>::max();

    // One object or array being walked: how many characters of the target
    // its own path matches (no_match: none), and for an object the match of
    // the member whose key came last, for an array the next index.
    struct level {
        bool array = false;
        std::size_t matched = no_match;
        std::size_t key_matched = no_match;
        std::size_t index = 0;
    };

    std::size_t offset() const { return static_cast<std::size_t>(reached_ - text_.data()); }

    // The match once `piece` follows `matched` characters of the target,
    // noting where it begins if it goes deeper than any found before.
    std::size_t extend(std::size_t matched, std::string_view piece, std::size_t start) {
        if (target_.compare(matched, piece.size(), piece) != 0) return no_match;
        const std::size_t length = matched + piece.size();
        if (length < target_.size() && target_[length] != '.' && target_[length] != '[') return no_match;
        if (!found_ || length > found_length_) {
            found_ = start;
            found_length_ = length;
        }
        return length;
    }
    // The match of the value that begins now, at `start`.
    std::size_t value_start(std::size_t start) {
        if (stack_.empty()) return target_.empty() ? no_match : 0;
        level& l = stack_.back();
        if (!l.array) return l.key_matched;
        const std::size_t index = l.index++;
        if (l.matched == no_match) return no_match;
        return extend(l.matched, "[" + std::to_string(index) + "]", start);
    }
    bool open(bool array) {
        const std::size_t start = offset() == 0 ? 0 : offset() - 1; // just past the bracket
        if (stack_.size() >= max_scenario_nesting) {
            refuse(refusal_, {}, "nested deeper than " + std::to_string(max_scenario_nesting) + " levels", start);
            return false;
        }
        const std::size_t matched = value_start(start);
        stack_.push_back({array, matched, no_match, 0});
        return true;
    }
    bool close() {
        if (!stack_.empty()) stack_.pop_back();
        return true;
    }
    bool scalar() {
        value_start(token_start(offset()));
        return true;
    }
    // Start of the token that ends at or just before `end` (numbers are read
    // one character past their end).
    std::size_t token_start(std::size_t end) const {
        std::size_t i = std::min(end, text_.size());
        if (i > 0 && text_[i - 1] != '"' &&
            std::string_view(",]} \t\r\n/").find(text_[i - 1]) != std::string_view::npos)
            --i;
        if (i > 0 && text_[i - 1] == '"') return string_start(i);
        while (i > 0 && (std::isalnum(static_cast<unsigned char>(text_[i - 1])) || text_[i - 1] == '.' ||
                         text_[i - 1] == '+' || text_[i - 1] == '-'))
            --i;
        return i;
    }
    // The opening quote of the string whose closing quote is at end - 1.
    std::size_t string_start(std::size_t end) const {
        std::size_t i = end >= 2 ? end - 2 : 0;
        for (; i > 0; --i) {
            if (text_[i] != '"') continue;
            std::size_t backslashes = 0;
            while (backslashes < i && text_[i - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 0) break;
        }
        return i;
    }

    const std::string& text_;
    const std::string_view target_;
    const char* reached_;
    std::vector<level> stack_;
    scenario_refusal refusal_;
    std::optional<std::size_t> found_;
    std::size_t found_length_ = 0;
};

std::optional<long long> whole_number(const std::string& text, int base) {
    long long value = 0;
    auto end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<long long> integer_member(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    return std::nullopt;
}

std::optional<std::uint16_t> product_member(const json& v) {
    std::optional<long long> value;
    if (v.is_string()) {
        auto text = v.get<std::string>();
        if (text.size() > hex_prefix_size && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            value = whole_number(text.substr(hex_prefix_size), hexadecimal);
        else
            value = whole_number(text, decimal);
    } else {
        value = integer_member(v);
    }
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Keys of "info" and "counters": a type number in decimal.
std::optional<int> type_key(const std::string& key) {
    auto value = whole_number(key, decimal);
    if (!value || *value < 0 || *value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<scan_answer_fault> scan_fault_member(const json& v) {
    if (!v.is_string()) return std::nullopt;
    auto text = v.get<std::string>();
    if (text == "good") return scan_answer_fault::none;
    if (text == "wrong_length") return scan_answer_fault::wrong_length;
    if (text == "wrong_count") return scan_answer_fault::wrong_count;
    if (text == "wrong_code") return scan_answer_fault::wrong_code;
    return std::nullopt;
}

std::optional<device_fault> fault_kind(const std::string& text) {
    if (text == "no_answer") return device_fault::no_answer;
    if (text == "zero_length_packets") return device_fault::zero_length_packets;
    if (text == "stall") return device_fault::stall;
    if (text == "upload_stops") return device_fault::upload_stops;
    if (text == "unplug_during_upload") return device_fault::unplug_during_upload;
    return std::nullopt;
}

std::optional<open_refusal> open_error_member(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto text = v.get<std::string>();
    if (text == "access") return open_refusal::access;
    if (text == "busy") return open_refusal::busy;
    if (text == "no_device") return open_refusal::no_device;
    if (text == "io") return open_refusal::io;
    return std::nullopt;
}

bool counts_bytes(device_fault kind) {
    return kind == device_fault::upload_stops || kind == device_fault::unplug_during_upload;
}

// "fault": a kind as a string, or { "kind": ..., "after_bytes": N }.
std::optional<fault_request> fault_member(const json& v, const std::string& member, scenario_refusal& why) {
    static const std::string kinds =
        "no_answer, zero_length_packets, stall, or an object with kind upload_stops or unplug_during_upload "
        "and after_bytes";
    fault_request f;
    if (v.is_string()) {
        auto kind = fault_kind(v.get<std::string>());
        if (!kind) return refuse(why, member, "unknown fault \"" + v.get<std::string>() + "\" (known: " + kinds + ")");
        if (counts_bytes(*kind)) return refuse(why, member, "this fault needs an object with after_bytes");
        f.kind = *kind;
        return f;
    }
    if (!v.is_object()) return refuse(why, member, "must be a string or an object (" + kinds + ")");
    static const std::set<std::string> known{"kind", "after_bytes"};
    for (auto it = v.begin(); it != v.end(); ++it)
        if (!known.contains(it.key()))
            return refuse(why, member + "." + it.key(), "unknown member (known: " + names_of(known) + ")");
    if (!v.contains("kind") || !v["kind"].is_string()) return refuse(why, member, "needs a \"kind\" string");
    auto kind = fault_kind(v["kind"].get<std::string>());
    if (!kind) return refuse(why, member + ".kind", "unknown fault (known: " + kinds + ")");
    f.kind = *kind;
    if (counts_bytes(f.kind)) {
        auto n = v.contains("after_bytes") ? integer_member(v["after_bytes"]) : std::nullopt;
        if (!n || *n < 0 || static_cast<unsigned long long>(*n) > max_upload_fault_bytes)
            return refuse(why, member + ".after_bytes",
                          "needs a byte count from 0 to " + std::to_string(max_upload_fault_bytes));
        f.after_bytes = static_cast<std::size_t>(*n);
    } else if (v.contains("after_bytes")) {
        return refuse(why, member + ".after_bytes", "only the upload faults take a byte count");
    }
    return f;
}

std::optional<std::filesystem::path> side_member(const json& v, const std::string& member, scenario_refusal& why) {
    if (!v.is_string()) return refuse(why, member, "must be the name of a PBM file");
    return std::filesystem::path(v.get<std::string>());
}

std::optional<document_description> document_member(const json& j, const std::string& at, scenario_refusal& why) {
    static const std::set<std::string> known{"micr_status", "micr", "front", "back", "scan_answer", "fault"};
    if (!j.is_object()) return refuse(why, at, "a document must be an object");
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known.contains(it.key()))
            return refuse(why, at + "." + it.key(), "unknown member (known: " + names_of(known) + ")");

    document_description d;
    if (j.contains("micr_status")) {
        const auto& v = j["micr_status"];
        if (!v.is_string() || v.get<std::string>().size() != 1)
            return refuse(why, at + ".micr_status", "must be a string of one character");
        d.micr_status = v.get<std::string>();
    }
    if (j.contains("micr")) {
        const auto& v = j["micr"];
        if (!v.is_string()) return refuse(why, at + ".micr", "must be a string");
        if (v.get<std::string>().size() > max_micr_text)
            return refuse(why, at + ".micr",
                          std::to_string(v.get<std::string>().size()) + " characters; the library's answer holds " +
                              std::to_string(max_micr_text));
        d.micr = v.get<std::string>();
    }
    if (j.contains("scan_answer")) {
        auto f = scan_fault_member(j["scan_answer"]);
        if (!f) return refuse(why, at + ".scan_answer", "must be good, wrong_length, wrong_count or wrong_code");
        d.scan_fault = *f;
    }
    if (j.contains("fault")) {
        auto f = fault_member(j["fault"], at + ".fault", why);
        if (!f) return std::nullopt;
        d.fault = *f;
    }
    if (j.contains("front") && !(d.front = side_member(j["front"], at + ".front", why))) return std::nullopt;
    if (j.contains("back") && !(d.back = side_member(j["back"], at + ".back", why))) return std::nullopt;
    return d;
}

std::optional<scenario_description> description_of(const json& j, scenario_refusal& why) {
    static const std::set<std::string> known{"product", "attached",  "time",  "info",      "counters",
                                             "status",  "documents", "fault", "open_error"};
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known.contains(it.key())) return refuse(why, it.key(), "unknown member (known: " + names_of(known) + ")");

    scenario_description d{builtin_settings(), std::nullopt};
    scenario& s = d.settings;
    if (j.contains("product")) {
        auto p = product_member(j["product"]);
        if (!p) return refuse(why, "product", "must be a 16-bit number, such as \"0x2401\"");
        s.product = *p;
    }
    if (j.contains("attached")) {
        if (!j["attached"].is_boolean()) return refuse(why, "attached", "must be true or false");
        s.attached = j["attached"].get<bool>();
    }
    if (j.contains("time")) {
        const auto& v = j["time"];
        if (v == "simulated")
            s.simulated_time = true;
        else if (v == "real")
            s.simulated_time = false;
        else
            return refuse(why, "time", "must be \"real\" or \"simulated\"");
    }
    if (j.contains("info")) {
        const auto& v = j["info"];
        if (!v.is_object()) return refuse(why, "info", "must be an object of texts by type number");
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string member = "info." + it.key();
            auto type = type_key(it.key());
            if (!type) return refuse(why, member, "the key must be a type number");
            if (!it->is_string()) return refuse(why, member, "must be a string");
            if (it->get<std::string>().size() > max_info_text)
                return refuse(why, member,
                              std::to_string(it->get<std::string>().size()) +
                                  " characters; the library's answer holds " + std::to_string(max_info_text));
            s.info[*type] = it->get<std::string>();
        }
    }
    if (j.contains("counters")) {
        const auto& v = j["counters"];
        if (!v.is_object()) return refuse(why, "counters", "must be an object of numbers by type number");
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string member = "counters." + it.key();
            auto type = type_key(it.key());
            auto value = integer_member(*it);
            if (!type) return refuse(why, member, "the key must be a type number");
            if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
                *value > std::numeric_limits<std::uint32_t>::max())
                return refuse(why, member, "must be a whole number from -2147483648 to 4294967295");
            // The scanner keeps 32 bits; 0xFFFFFFFF and -1 are the same counter.
            s.counters[*type] = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
        }
    }
    if (j.contains("status")) {
        auto value = integer_member(j["status"]);
        if (!value || *value < 0 || *value > std::numeric_limits<std::uint8_t>::max())
            return refuse(why, "status", "must be a number from 0 to 255");
        s.status = static_cast<std::uint8_t>(*value);
    }
    if (j.contains("fault")) {
        auto f = fault_member(j["fault"], "fault", why);
        if (!f) return std::nullopt;
        s.fault = *f;
    }
    if (j.contains("open_error")) {
        auto e = open_error_member(j["open_error"]);
        if (!e) return refuse(why, "open_error", "must be \"access\", \"busy\", \"no_device\" or \"io\"");
        s.open_error = *e;
    }
    if (j.contains("documents")) {
        const auto& v = j["documents"];
        if (!v.is_array()) return refuse(why, "documents", "must be an array of documents");
        d.documents.emplace();
        d.documents->reserve(v.size());
        std::size_t index = 0;
        for (const auto& item : v) {
            auto doc = document_member(item, "documents[" + std::to_string(index++) + "]", why);
            if (!doc) return std::nullopt;
            d.documents->push_back(std::move(*doc));
        }
    }
    return d;
}

} // namespace

std::optional<std::string> read_scenario_text(const std::filesystem::path& file, scenario_refusal& why) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return refuse(why, {}, "cannot be read: " + ec.message());
    if (size > max_scenario_file_bytes) return refuse(why, {}, "larger than any scenario (1 MiB)");
    std::ifstream in(file, std::ios::binary);
    if (!in) return refuse(why, {}, "cannot be opened");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return refuse(why, {}, "cannot be read");
    return text;
}

std::optional<scenario_description> read_description(const std::string& text, scenario_refusal& why) try {
    // The JSON reader would take a NUL byte for the end of the text and
    // ignore the rest of the file.
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        return refuse(why, {}, "a NUL byte: a scenario file is text", nul);
    // Syntax, numbers and nesting first, where each refusal knows its place;
    // then the document, which can then not fail to parse.
    json_walk walk(text, {});
    if (!walk.run()) {
        why = walk.refusal();
        return std::nullopt;
    }
    // Comments are allowed so a documented example can be used as it stands.
    const json j = json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
    if (!j.is_object()) return refuse(why, {}, "not a JSON object");
    return description_of(j, why);
} catch (const json::exception& e) {
    return refuse(why, {}, e.what());
}

std::string describe_refusal(const std::filesystem::path& file, const std::string* text, const scenario_refusal& why) {
    std::string line = file.string();
    std::optional<std::size_t> offset = why.offset;
    if (text != nullptr && !offset && !why.member.empty()) {
        json_walk walk(*text, why.member);
        walk.run();
        offset = walk.found();
    }
    if (text != nullptr && offset) {
        const text_position p = position_of(*text, *offset);
        line += ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
    }
    line += ": ";
    if (!why.member.empty()) line += why.member + ": ";
    return line + why.problem;
}

std::optional<bool> read_attached(const std::filesystem::path& file) try {
    scenario_refusal ignored;
    auto text = read_scenario_text(file, ignored);
    if (!text || text->find('\0') != std::string::npos) return std::nullopt;
    json j = json::parse(*text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    if (!j.contains("attached")) return true;
    const auto& v = j["attached"];
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
} catch (...) {
    return std::nullopt;
}

} // namespace tavrin::virt
