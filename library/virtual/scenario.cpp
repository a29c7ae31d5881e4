// The built-in virtual scanner and scenario files.
#include "virtual/scenario.h"

#include "usb/diagnostics.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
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
// The built-in scanner's power-on count: a scanner switched on before.
constexpr std::int32_t builtin_power_ups = 18;

// What was wrong with a scenario: the member (as a path such as
// "documents[2].front"; empty for the file as a whole) and the problem.
struct refusal {
    std::string member;
    std::string problem;
};

std::nullopt_t refuse(refusal& why, std::string member, std::string problem) {
    why = {std::move(member), std::move(problem)};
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

// Where each member and array element begins in the file, found by a second
// reading with nlohmann's SAX interface, only when a refusal is reported.
// The parser reads through counting_iterator, so each event knows how far
// the reading has come; a token's start is found back from there.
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

class member_positions final : public nlohmann::json_sax<json> {
public:
    explicit member_positions(const std::string& text) : text_(text), reached_(text.data()) {}

    // Offset where `member` begins; nullopt when the file does not show it.
    static std::optional<std::size_t> find(const std::string& text, const std::string& member) {
        member_positions sax(text);
        counting_iterator first{text.data(), &sax.reached_};
        counting_iterator last{text.data() + text.size(), &sax.reached_};
        json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, /*strict=*/false,
                        /*ignore_comments=*/true);
        auto it = sax.found_.find(member);
        if (it == sax.found_.end()) return std::nullopt;
        return it->second;
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (stack_.empty()) return true;
        frame& f = stack_.back();
        f.key = name;
        const std::string member = f.path.empty() ? name : f.path + "." + name;
        found_.emplace(member, string_start(offset()));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct frame {
        std::string path;
        bool array = false;
        std::size_t index = 0;
        std::string key;
    };

    std::size_t offset() const { return static_cast<std::size_t>(reached_ - text_.data()); }

    // The path of the value that begins now, recording an array element's start.
    std::string value_path(std::size_t start) {
        if (stack_.empty()) return {};
        frame& f = stack_.back();
        if (!f.array) return f.path.empty() ? f.key : f.path + "." + f.key;
        std::string path = f.path + "[" + std::to_string(f.index++) + "]";
        found_.emplace(path, start);
        return path;
    }
    bool open(bool array = false) {
        const std::size_t start = offset() == 0 ? 0 : offset() - 1; // just past the bracket
        std::string path = value_path(start);
        stack_.push_back({std::move(path), array, 0, {}});
        return true;
    }
    bool close() {
        if (!stack_.empty()) stack_.pop_back();
        return true;
    }
    bool scalar() {
        value_path(token_start(offset()));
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
    const char* reached_;
    std::vector<frame> stack_;
    std::map<std::string, std::size_t> found_;
};

std::optional<std::string> read_text(const std::filesystem::path& file, refusal& why) {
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

// Comments are allowed so a documented example can be used as it stands.
// A syntax error is given with its byte offset in `error_at`.
std::optional<json> parse_text(const std::string& text, refusal& why, std::size_t& error_at) {
    try {
        json j = json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
        if (!j.is_object()) return refuse(why, {}, "not a JSON object");
        return j;
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
        std::string what = e.what();
        const auto column = what.find("column ");
        const auto colon = column == std::string::npos ? std::string::npos : what.find(message_separator, column);
        error_at = e.byte > 0 ? e.byte - 1 : 0;
        return refuse(why, {}, colon == std::string::npos ? what : what.substr(colon + message_separator.size()));
    }
}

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
std::optional<fault_request> fault_member(const json& v, const std::string& member, refusal& why) {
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

class document_reader {
public:
    explicit document_reader(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::optional<document> read(const json& j, const std::string& at, refusal& why) {
        static const std::set<std::string> known{"micr_status", "micr", "front", "back", "scan_answer", "fault"};
        if (!j.is_object()) return refuse(why, at, "a document must be an object");
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!known.contains(it.key()))
                return refuse(why, at + "." + it.key(), "unknown member (known: " + names_of(known) + ")");

        document d;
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
        } else {
            d.micr = demo().micr;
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
        std::optional<picture> front, back;
        if (j.contains("front") && !(front = side_member(j["front"], at + ".front", why))) return std::nullopt;
        if (j.contains("back") && !(back = side_member(j["back"], at + ".back", why))) return std::nullopt;
        if (front && back) {
            // One scan answer announces one column count for both sides.
            if (front->width != back->width)
                return refuse(why, at + ".back",
                              "picture is " + std::to_string(back->width) + " columns wide, the front " +
                                  std::to_string(front->width) + "; both sides need one width");
        } else if (front) {
            back = blank_picture(front->width, sensor_rows);
        } else if (back) {
            front = blank_picture(back->width, sensor_rows);
        } else {
            front = demo().front;
            back = demo().back;
        }
        d.front = std::move(*front);
        d.back = std::move(*back);
        return d;
    }

private:
    const document& demo() {
        if (!demo_) demo_ = demo_cheque();
        return *demo_;
    }

    // A picture file read once however many documents name it; the copies
    // share its rows.
    std::optional<picture> side_member(const json& v, const std::string& member, refusal& why) {
        if (!v.is_string()) return refuse(why, member, "must be the name of a PBM file");
        std::filesystem::path name = v.get<std::string>();
        const std::filesystem::path path = (name.is_absolute() ? name : folder_ / name).lexically_normal();
        if (auto it = pictures_.find(path); it != pictures_.end()) return it->second;
        std::string problem;
        auto p = read_pbm(path, &problem);
        if (!p) return refuse(why, member, name.string() + ": " + problem);
        if (p->height != sensor_rows)
            return refuse(why, member,
                          name.string() + ": picture is " + std::to_string(p->height) + " rows high, not " +
                              std::to_string(sensor_rows));
        if (p->width > max_picture_columns)
            return refuse(why, member,
                          name.string() + ": picture is " + std::to_string(p->width) + " columns wide, more than " +
                              std::to_string(max_picture_columns));
        pictures_.emplace(path, *p);
        return p;
    }

    std::filesystem::path folder_;
    std::optional<document> demo_;
    std::map<std::filesystem::path, picture> pictures_;
};

std::optional<scenario> parse_scenario(const json& j, const std::filesystem::path& file, refusal& why) {
    static const std::set<std::string> known{"product", "attached",  "time",  "info",      "counters",
                                             "status",  "documents", "fault", "open_error"};
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known.contains(it.key())) return refuse(why, it.key(), "unknown member (known: " + names_of(known) + ")");

    scenario s = builtin_scenario();
    s.file = file;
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
        document_reader reader(file.parent_path());
        std::vector<document> listed;
        std::size_t index = 0;
        for (const auto& item : v) {
            auto d = reader.read(item, "documents[" + std::to_string(index++) + "]", why);
            if (!d) return std::nullopt;
            listed.push_back(std::move(*d));
        }
        s.feeder = std::make_shared<listed_documents>(std::move(listed));
    }
    return s;
}

// "file:line:column: member: problem", or without what is not known.
std::string describe(const std::filesystem::path& file, const std::string* text, std::optional<std::size_t> offset,
                     const refusal& why) {
    std::string line = file.string();
    // A member the file lacks is shown where its nearest enclosing one is.
    for (std::string member = why.member; text != nullptr && !offset && !member.empty();) {
        offset = member_positions::find(*text, member);
        const auto cut = member.find_last_of(".[");
        member.resize(cut == std::string::npos ? 0 : cut);
    }
    if (text != nullptr && offset) {
        const text_position p = position_of(*text, *offset);
        line += ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
    }
    line += ": ";
    if (!why.member.empty()) line += why.member + ": ";
    return line + why.problem;
}

} // namespace

scenario builtin_scenario() {
    scenario s;
    s.info = {
        {0, "TAVRIN-V"},     {1, "TAVRIN VIRTUAL CHEQUE SCANNER"},
        {2, "FW 1.18.0"},    {3, "E13B FONT 2.1"},
        {7, "SN VS-000001"}, {9, "200 DPI"},
        {12, "MICR E13B"},   {13, "PRINTER INKJET"},
        {14, "VIRTUAL"},
    };
    s.counters = {{por_counter, builtin_power_ups},
                  {ink_dots_counter, 0},
                  {forms_counter, 0},
                  {micr_docs_counter, 0},
                  {scan_docs_counter, 0}};
    s.feeder = std::make_shared<endless_documents>(std::vector<document>{demo_cheque()});
    return s;
}

std::optional<scenario> load_scenario(const std::filesystem::path& file, std::string* why) try {
    refusal problem;
    std::optional<std::string> text = read_text(file, problem);
    std::optional<std::size_t> error_at;
    std::optional<scenario> s;
    if (text) {
        std::size_t at = 0;
        if (auto j = parse_text(*text, problem, at)) {
            s = parse_scenario(*j, file, problem);
        } else if (problem.problem != "not a JSON object") {
            error_at = at;
        }
    }
    if (s) return s;
    if (why != nullptr || diagnostics::enabled()) {
        const std::string line = describe(file, text ? &*text : nullptr, error_at, problem);
        diagnostics::report("scenario", "refused: %s", line.c_str());
        if (why != nullptr) *why = line;
    }
    return std::nullopt;
} catch (...) {
    diagnostics::report("scenario", "refused: %s: cannot be read", file.c_str());
    if (why != nullptr) *why = file.string() + ": cannot be read";
    return std::nullopt;
}

std::optional<bool> read_attached(const std::filesystem::path& file) try {
    refusal ignored;
    auto text = read_text(file, ignored);
    if (!text) return std::nullopt;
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
