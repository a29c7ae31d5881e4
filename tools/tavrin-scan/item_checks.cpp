#include "item_checks.h"

#include "exit_status.h"
#include "tavrin_dll.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <unistd.h>

namespace tavrin_scan {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// How each test's value reads for people.
const char* unit_of(int test) {
    switch (test) {
    case TAVRIN_TEST_TOO_LIGHT:
    case TAVRIN_TEST_TOO_DARK: return "";
    case TAVRIN_TEST_SKEW: return " degrees";
    case TAVRIN_TEST_SPOT_NOISE: return " specks per square inch";
    case TAVRIN_TEST_BELOW_MIN_COMPRESSED:
    case TAVRIN_TEST_ABOVE_MAX_COMPRESSED: return " bytes";
    default: return " inches";
    }
}

bool is_minimum(int test) {
    return test == TAVRIN_TEST_UNDERSIZE || test == TAVRIN_TEST_TOO_LIGHT || test == TAVRIN_TEST_BELOW_MIN_COMPRESSED;
}

const char* axis_name(int axis) {
    return axis == TAVRIN_AXIS_WIDTH ? "width" : axis == TAVRIN_AXIS_HEIGHT ? "height" : "";
}

// Values as JSON numbers with no more digits than they mean.
double rounded(double v) { return std::round(v * 1e6) / 1e6; }

std::string number_text(double v) {
    std::ostringstream out;
    out << std::setprecision(4) << v;
    return out.str();
}

std::string fingerprint_text(const Tavrin_Fingerprint& f) {
    char text[TAVRIN_FINGERPRINT_TEXT];
    Tavrin_Fingerprint_Text(&f, text, sizeof text);
    return text;
}

std::optional<Tavrin_Fingerprint> fingerprint_of(const json& j) {
    if (!j.is_string()) return std::nullopt;
    Tavrin_Fingerprint f{};
    if (Tavrin_Fingerprint_Parse(j.get<std::string>().c_str(), &f) != 1) return std::nullopt;
    return f;
}

// A private folder for the G4 copies, removed with everything in it.
class scratch_folder {
public:
    scratch_folder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/tavrin-scan-checks-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw tool_error(exit_status::file, "cannot make a temporary folder for the checks: " + pattern);
        path_ = pattern;
    }
    ~scratch_folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

json routing_json(const std::optional<micr_fields>& micr) {
    if (!micr) return {{"result", "not_tested"}};
    Tavrin_Routing_Verdict v{};
    const int32_t good = Tavrin_Routing_Check(micr->routing.c_str(), &v);
    if (v.check_digit == TAVRIN_ROUTING_NOT_CHECKED) return {{"result", "not_tested"}, {"routing", micr->routing}};
    char prefix[3] = {static_cast<char>('0' + v.prefix / 10), static_cast<char>('0' + v.prefix % 10), '\0'};
    return {{"result", good == 1 ? "pass" : "fail"},
            {"routing", micr->routing},
            {"check_digit", v.check_digit == TAVRIN_ROUTING_VALID ? "valid" : "invalid"},
            {"expected_digit", v.expected_digit},
            {"prefix", prefix},
            {"prefix_assigned", v.prefix_assigned == 1},
            {"prefix_use", v.prefix_use}};
}

} // namespace

check_limits::check_limits(const std::string& file) : limits_(Tavrin_Limits_New()) {
    if (!limits_) throw tool_error(exit_status::internal, "out of memory");
    if (file.empty()) return;
    char why[512] = "";
    if (Tavrin_Limits_Load(limits_.get(), file.c_str(), why, sizeof why) != 1)
        throw tool_error(exit_status::usage, std::string("--limits: ") + why);
}

std::string check_limits::json() const {
    const int32_t n = Tavrin_Limits_Json(limits_.get(), nullptr, 0);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    Tavrin_Limits_Json(limits_.get(), text.data(), text.size());
    text.resize(static_cast<std::size_t>(n));
    return text;
}

side_image::side_image(const std::string& path) {
    char why[512] = "";
    image_.reset(Tavrin_Image_Read(path.c_str(), why, sizeof why));
    if (!image_) throw tool_error(exit_status::file, std::string("cannot check ") + why);
}

Tavrin_Side side_image::side() const {
    Tavrin_Side s{};
    Tavrin_Image_Side(image_.get(), &s);
    return s;
}

json side_checks_json(const Tavrin_Side_Checks& c) {
    json j = json::object();
    for (int t = 0; t < TAVRIN_TEST_COUNT; ++t) {
        const auto& r = c.tests[t];
        json one{{"result", Tavrin_Result_Name(r.result)}};
        if (r.result != TAVRIN_RESULT_NOT_TESTED) {
            one["value"] = rounded(r.value);
            one["limit"] = rounded(r.limit);
            if (r.axis != TAVRIN_AXIS_NONE) one["axis"] = axis_name(r.axis);
        }
        j[Tavrin_Test_Name(t)] = one;
    }
    return j;
}

json record54_json(const Tavrin_Side_Checks& c) {
    Tavrin_Record54 r{};
    Tavrin_Record54_From_Checks(&c, &r);
    auto digit = [](char code) { return code - '0'; };
    std::string user = r.user_field;
    user.erase(user.find_last_not_of(' ') + 1);
    return {{"global_quality", digit(r.global_quality)},
            {"global_usability", digit(r.global_usability)},
            {"bank_specific_test", digit(r.bank_specific)},
            {"partial_image", digit(r.partial_image)},
            {"excessive_skew", digit(r.skew)},
            {"piggyback", digit(r.piggyback)},
            {"too_light_or_dark", digit(r.too_light_or_dark)},
            {"streaks_or_bands", digit(r.streaks)},
            {"below_minimum_size", digit(r.below_min_size)},
            {"exceeds_maximum_size", digit(r.above_max_size)},
            {"user_field", user}};
}

namespace {

// The record's members by their JSON names.
struct analysis_member {
    const char* name;
    int Tavrin_X9_Image_Analysis::*member;
};
constexpr analysis_member analysis_members[] = {
    {"global_quality", &Tavrin_X9_Image_Analysis::global_quality},
    {"global_usability", &Tavrin_X9_Image_Analysis::global_usability},
    {"bank_specific_test", &Tavrin_X9_Image_Analysis::bank_specific_test},
    {"partial_image", &Tavrin_X9_Image_Analysis::partial_image},
    {"excessive_skew", &Tavrin_X9_Image_Analysis::excessive_skew},
    {"piggyback", &Tavrin_X9_Image_Analysis::piggyback},
    {"too_light_or_dark", &Tavrin_X9_Image_Analysis::too_light_or_dark},
    {"streaks_or_bands", &Tavrin_X9_Image_Analysis::streaks_or_bands},
    {"below_minimum_size", &Tavrin_X9_Image_Analysis::below_minimum_size},
    {"exceeds_maximum_size", &Tavrin_X9_Image_Analysis::exceeds_maximum_size},
};
constexpr std::size_t user_field_room = sizeof(Tavrin_X9_Image_Analysis::user_field) - 1;

} // namespace

std::optional<Tavrin_X9_Image_Analysis> x9_analysis_from_json(const json& j, std::string& why) {
    Tavrin_X9_Image_Analysis a{};
    if (!j.is_object()) {
        why = "not an object";
        return std::nullopt;
    }
    for (const auto& m : analysis_members) {
        const auto it = j.find(m.name);
        if (it == j.end()) continue;
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 2) {
            why = std::string(m.name) + ": must be 0, 1 or 2";
            return std::nullopt;
        }
        a.*(m.member) = it->get<int>();
    }
    if (const auto it = j.find("user_field"); it != j.end()) {
        if (!it->is_string() || it->get<std::string>().size() > user_field_room) {
            why = "user_field: text of at most " + std::to_string(user_field_room) + " characters";
            return std::nullopt;
        }
        const std::string text = it->get<std::string>();
        std::memcpy(a.user_field, text.c_str(), text.size() + 1);
    }
    return a;
}

Tavrin_X9_Image_Analysis x9_analysis_of(const Tavrin_Side_Checks& c) {
    std::string why;
    // record54_json gives only what the record holds: this cannot fail.
    return x9_analysis_from_json(record54_json(c), why).value_or(Tavrin_X9_Image_Analysis{});
}

std::pair<Tavrin_X9_Image_Analysis, Tavrin_X9_Image_Analysis>
x9_analyses_of_files(const check_limits& limits, const std::string& front, const std::string& back) {
    const side_image f(front);
    const side_image b(back);
    const Tavrin_Side fs = f.side();
    const Tavrin_Side bs = b.side();
    Tavrin_Side_Checks fc{};
    Tavrin_Side_Checks bc{};
    if (Tavrin_Check_Item(limits.get(), &fs, &bs, &fc, &bc) != 1)
        throw tool_error(exit_status::internal, "the item checks refused the sides of " + front);
    return {x9_analysis_of(fc), x9_analysis_of(bc)};
}

std::vector<std::string> failed_tests(const char* side, const Tavrin_Side_Checks& c) {
    std::vector<std::string> lines;
    for (int t = 0; t < TAVRIN_TEST_COUNT; ++t) {
        const auto& r = c.tests[t];
        if (r.result != TAVRIN_RESULT_FAIL) continue;
        std::string what = std::string(side) + " " + Tavrin_Test_Name(t) + ": ";
        if (r.axis != TAVRIN_AXIS_NONE) what += std::string(axis_name(r.axis)) + " ";
        what += number_text(r.value) + unit_of(t) + (is_minimum(t) ? ", below the minimum " : ", above the maximum ") +
                number_text(r.limit);
        lines.push_back(what);
    }
    return lines;
}

std::vector<earlier_document> read_history(const std::string& source) {
    std::vector<earlier_document> found;
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        // Fronts and backs by their names' stems: W000001A.tif and W000001B.tif are one document.
        std::map<std::string, earlier_document> by_stem;
        for (const auto& e : fs::directory_iterator(source, ec)) {
            const auto& path = e.path();
            if (path.extension() != ".tif" || path.filename().string().front() == '.') continue;
            std::string stem = path.stem().string();
            bool back = false;
            if (stem.size() > 1 && (stem.back() == 'A' || stem.back() == 'B')) {
                back = stem.back() == 'B';
                stem.pop_back();
            }
            char why[256];
            Tavrin_Image* image = Tavrin_Image_Read(path.c_str(), why, sizeof why);
            if (image == nullptr) continue; // not a bitonal TIFF: no earlier cheque
            Tavrin_Side s{};
            Tavrin_Image_Side(image, &s);
            Tavrin_Fingerprint f{};
            const bool ok = Tavrin_Fingerprint_Side(&s, &f) == 1;
            Tavrin_Image_Free(image);
            if (!ok) continue;
            auto& d = by_stem[stem];
            d.name = stem;
            (back ? d.back : d.front) = f;
        }
        if (ec) throw tool_error(exit_status::file, "cannot list history folder " + source + ": " + ec.message());
        for (auto& [stem, d] : by_stem) found.push_back(std::move(d));
        return found;
    }
    std::ifstream in(source);
    if (!in) throw tool_error(exit_status::usage, "--history: no folder or readable manifest " + source);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json j;
        try {
            j = json::parse(line);
        } catch (const json::exception&) {
            throw tool_error(exit_status::usage,
                             "--history: " + source + ":" + std::to_string(number) + ": not a JSON object");
        }
        if (!j.is_object() || j.value("type", "") != "document") continue;
        earlier_document d;
        d.name = j.value("name", "line " + std::to_string(number));
        if (j.contains("checks") && j["checks"].contains("duplicate")) {
            const json& dup = j["checks"]["duplicate"];
            if (dup.contains("key") && dup["key"].is_string()) d.key = dup["key"];
            if (dup.contains("fingerprint")) {
                d.front = fingerprint_of(dup["fingerprint"].value("front", json()));
                d.back = fingerprint_of(dup["fingerprint"].value("back", json()));
            }
        } else if (j.contains("micr") && j["micr"].value("read", false)) {
            // A document scanned without --checks still has its key.
            const json& m = j["micr"];
            char key[TAVRIN_KEY_SIZE];
            const std::string serial =
                m.value("check_number", "").empty() ? m.value("aux_onus", "") : m.value("check_number", "");
            if (Tavrin_Duplicate_Key(m.value("routing", "").c_str(), m.value("account", "").c_str(), serial.c_str(),
                                     key, sizeof key) == 1)
                d.key = key;
        }
        if (!d.key.empty() || d.front || d.back) found.push_back(std::move(d));
    }
    return found;
}

item_checker::item_checker(const std::string& limits_file, const std::string& history) : limits_(limits_file) {
    if (!history.empty()) earlier_ = read_history(history);
}

document_checks item_checker::check(const std::string& name, const std::vector<written_file>& files, int sides,
                                    const std::optional<micr_fields>& micr) {
    // The sides' TIFF files, or a G4 copy of the document for the checks.
    std::string paths[2];
    for (const auto& f : files)
        if (f.format == image_format::tiff || f.format == image_format::g4) paths[f.side - 1] = f.path;
    std::optional<scratch_folder> scratch;
    if (paths[0].empty()) {
        scratch.emplace();
        const scan_fmt g4{TAVRIN_FILE_TIFF_G4, sides};
        const std::string folder = scratch->path().string() + "/";
        if (Set_Image_Data_Format(&g4) != 1 || Write_Data_Files(folder.c_str(), "C", "000000", "A", "B") != 0)
            throw tool_error(exit_status::file, "cannot write a G4 copy of " + name + " for the checks into " + folder);
        paths[0] = folder + "C000000A.tif";
        if (sides == TAVRIN_SIDES_BOTH) paths[1] = folder + "C000000B.tif";
    }
    const side_image front(paths[0]);
    std::optional<side_image> back;
    if (!paths[1].empty()) back.emplace(paths[1]);
    const Tavrin_Side f = front.side();
    Tavrin_Side b{};
    if (back) b = back->side();
    Tavrin_Side_Checks fc{};
    Tavrin_Side_Checks bc{};
    if (Tavrin_Check_Item(limits_.get(), &f, back ? &b : nullptr, &fc, back ? &bc : nullptr) != 1)
        throw tool_error(exit_status::internal, "the item checks refused the sides of " + name);

    document_checks out;
    out.json["front"] = side_checks_json(fc);
    for (auto& line : failed_tests("front", fc)) out.failures.push_back(line);
    if (back) {
        out.json["back"] = side_checks_json(bc);
        for (auto& line : failed_tests("back", bc)) out.failures.push_back(line);
    }
    out.json["record54"]["front"] = record54_json(fc);
    if (back) out.json["record54"]["back"] = record54_json(bc);

    out.json["routing"] = routing_json(micr);
    if (out.json["routing"]["result"] == "fail") {
        const auto& r = out.json["routing"];
        out.failures.push_back(
            "routing " + micr->routing + ": " +
            (r["check_digit"] == "invalid"
                 ? "check digit invalid (expected " + std::to_string(r["expected_digit"].get<int>()) + ")"
                 : std::string("prefix ") + r["prefix"].get<std::string>() + " not assigned"));
    }

    // Duplicates: the key, and the fingerprints of both sides.
    earlier_document self;
    self.name = name;
    if (micr) {
        char key[TAVRIN_KEY_SIZE];
        const std::string& serial = micr->check_number.empty() ? micr->aux_onus : micr->check_number;
        if (Tavrin_Duplicate_Key(micr->routing.c_str(), micr->account.c_str(), serial.c_str(), key, sizeof key) == 1)
            self.key = key;
    }
    Tavrin_Fingerprint print{};
    if (Tavrin_Fingerprint_Side(&f, &print) == 1) self.front = print;
    if (back && Tavrin_Fingerprint_Side(&b, &print) == 1) self.back = print;
    const int32_t most = Tavrin_Limits_Duplicate_Distance(limits_.get());
    json matches = json::array();
    for (const auto& e : earlier_) {
        if (!self.key.empty() && self.key == e.key) {
            matches.push_back({{"name", e.name}, {"by", "key"}});
            continue;
        }
        // Both sides alike when both are known, the front alone otherwise.
        if (!self.front || !e.front) continue;
        int32_t distance = Tavrin_Fingerprint_Distance(&*self.front, &*e.front);
        if (self.back && e.back) distance = std::max(distance, Tavrin_Fingerprint_Distance(&*self.back, &*e.back));
        if (distance <= most) matches.push_back({{"name", e.name}, {"by", "fingerprint"}, {"distance", distance}});
    }
    json dup{{"result", matches.empty() ? "pass" : "fail"}};
    if (!self.key.empty()) dup["key"] = self.key;
    dup["fingerprint"] = {{"front", self.front ? json(fingerprint_text(*self.front)) : json(nullptr)},
                          {"back", self.back ? json(fingerprint_text(*self.back)) : json(nullptr)}};
    dup["matches"] = matches;
    for (const auto& m : matches)
        out.failures.push_back("duplicate of " + m["name"].get<std::string>() + " (by " + m["by"].get<std::string>() +
                               ")");
    out.json["duplicate"] = dup;
    earlier_.push_back(std::move(self));
    return out;
}

} // namespace tavrin_scan
