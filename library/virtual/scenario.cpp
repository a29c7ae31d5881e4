// The built-in virtual scanner and scenario files.
#include "virtual/scenario.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

namespace tavrin::virt {

namespace {

using json = nlohmann::json;

// A scenario file is a few members and some file names; a larger file is
// not one of ours.
constexpr std::uintmax_t max_scenario_file_bytes = 1 << 20;

std::optional<json> read_json(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > max_scenario_file_bytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Comments are allowed so a documented example can be used as it stands.
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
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
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            value = whole_number(text.substr(2), 16);
        else
            value = whole_number(text, 10);
    } else {
        value = integer_member(v);
    }
    if (!value || *value < 0 || *value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Keys of "info" and "counters": a type number in decimal.
std::optional<int> type_key(const std::string& key) {
    auto value = whole_number(key, 10);
    if (!value || *value < 0 || *value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<scan_answer_fault> fault_member(const json& v) {
    if (!v.is_string()) return std::nullopt;
    auto text = v.get<std::string>();
    if (text == "good") return scan_answer_fault::none;
    if (text == "wrong_length") return scan_answer_fault::wrong_length;
    if (text == "wrong_count") return scan_answer_fault::wrong_count;
    if (text == "wrong_code") return scan_answer_fault::wrong_code;
    return std::nullopt;
}

std::optional<picture> side_member(const json& v, const std::filesystem::path& folder) {
    if (!v.is_string()) return std::nullopt;
    std::filesystem::path name = v.get<std::string>();
    auto p = read_pbm(name.is_absolute() ? name : folder / name);
    if (!p || p->height != sensor_rows || p->width > max_picture_columns) return std::nullopt;
    return p;
}

class document_reader {
public:
    explicit document_reader(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::optional<document> read(const json& j) {
        static const std::set<std::string> known{"micr_status", "micr", "front", "back", "scan_answer"};
        if (!j.is_object()) return std::nullopt;
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!known.contains(it.key())) return std::nullopt;

        document d;
        if (j.contains("micr_status")) {
            const auto& v = j["micr_status"];
            if (!v.is_string() || v.get<std::string>().size() != 1) return std::nullopt;
            d.micr_status = v.get<std::string>();
        }
        if (j.contains("micr")) {
            const auto& v = j["micr"];
            if (!v.is_string() || v.get<std::string>().size() > max_micr_text) return std::nullopt;
            d.micr = v.get<std::string>();
        } else {
            d.micr = demo().micr;
        }
        if (j.contains("scan_answer")) {
            auto f = fault_member(j["scan_answer"]);
            if (!f) return std::nullopt;
            d.scan_fault = *f;
        }
        std::optional<picture> front, back;
        if (j.contains("front") && !(front = side_member(j["front"], folder_))) return std::nullopt;
        if (j.contains("back") && !(back = side_member(j["back"], folder_))) return std::nullopt;
        if (front && back) {
            // One scan answer announces one column count for both sides.
            if (front->width != back->width) return std::nullopt;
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

    std::filesystem::path folder_;
    std::optional<document> demo_;
};

std::optional<scenario> parse_scenario(const json& j, const std::filesystem::path& file) {
    static const std::set<std::string> known{"product", "attached", "time",   "info",
                                             "counters", "status",  "documents"};
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!known.contains(it.key())) return std::nullopt;

    scenario s = builtin_scenario();
    s.file = file;
    if (j.contains("product")) {
        auto p = product_member(j["product"]);
        if (!p) return std::nullopt;
        s.product = *p;
    }
    if (j.contains("attached")) {
        if (!j["attached"].is_boolean()) return std::nullopt;
        s.attached = j["attached"].get<bool>();
    }
    if (j.contains("time")) {
        const auto& v = j["time"];
        if (v == "simulated")
            s.simulated_time = true;
        else if (v == "real")
            s.simulated_time = false;
        else
            return std::nullopt;
    }
    if (j.contains("info")) {
        const auto& v = j["info"];
        if (!v.is_object()) return std::nullopt;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto type = type_key(it.key());
            if (!type || !it->is_string() || it->get<std::string>().size() > max_info_text) return std::nullopt;
            s.info[*type] = it->get<std::string>();
        }
    }
    if (j.contains("counters")) {
        const auto& v = j["counters"];
        if (!v.is_object()) return std::nullopt;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto type = type_key(it.key());
            auto value = integer_member(*it);
            if (!type || !value || *value < std::numeric_limits<std::int32_t>::min() ||
                *value > std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            // The scanner keeps 32 bits; 0xFFFFFFFF and -1 are the same counter.
            s.counters[*type] = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
        }
    }
    if (j.contains("status")) {
        auto value = integer_member(j["status"]);
        if (!value || *value < 0 || *value > 0xFF) return std::nullopt;
        s.status = static_cast<std::uint8_t>(*value);
    }
    if (j.contains("documents")) {
        const auto& v = j["documents"];
        if (!v.is_array()) return std::nullopt;
        document_reader reader(file.parent_path());
        s.documents.clear();
        s.endless = false;
        for (const auto& item : v) {
            auto d = reader.read(item);
            if (!d) return std::nullopt;
            s.documents.push_back(std::move(*d));
        }
    }
    return s;
}

} // namespace

scenario builtin_scenario() {
    scenario s;
    s.info = {
        {0, "TAVRIN-V"},
        {1, "TAVRIN VIRTUAL CHEQUE SCANNER"},
        {2, "FW 1.18.0"},
        {3, "E13B FONT 2.1"},
        {7, "SN VS-000001"},
        {9, "200 DPI"},
        {12, "MICR E13B"},
        {13, "PRINTER INKJET"},
        {14, "VIRTUAL"},
    };
    s.counters = {{0, 18}, {9, 0}, {11, 0}, {16, 0}, {24, 0}};
    s.documents.push_back(demo_cheque());
    s.endless = true;
    return s;
}

std::optional<scenario> load_scenario(const std::filesystem::path& file) try {
    auto j = read_json(file);
    if (!j) return std::nullopt;
    return parse_scenario(*j, file);
} catch (...) {
    return std::nullopt;
}

std::optional<bool> read_attached(const std::filesystem::path& file) try {
    auto j = read_json(file);
    if (!j) return std::nullopt;
    if (!j->contains("attached")) return true;
    const auto& v = (*j)["attached"];
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
} catch (...) {
    return std::nullopt;
}

} // namespace tavrin::virt
