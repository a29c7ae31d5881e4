// check: the image tests and the TIFF conformance of image files, no
// scanner needed. A front and its back given together (NAME A.tif and
// NAME B.tif) are also compared with each other.
#include "item_checks.h"
#include "subcommand.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace tavrin_scan {

namespace {

using json = nlohmann::ordered_json;

struct check_options {
    std::vector<std::string> files;
    std::string limits;
    std::string side = "auto";
    bool print_limits = false;
};

const char* problem_name(int problem) {
    switch (problem) {
    case TAVRIN_TIFF_UNREADABLE: return "unreadable";
    case TAVRIN_TIFF_BYTE_ORDER: return "byte_order";
    case TAVRIN_TIFF_PAGES: return "pages";
    case TAVRIN_TIFF_TAG_ORDER: return "tag_order";
    case TAVRIN_TIFF_TAG_MISSING: return "tag_missing";
    case TAVRIN_TIFF_TAG_VALUE: return "tag_value";
    case TAVRIN_TIFF_STRIPS: return "strips";
    case TAVRIN_TIFF_RESOLUTION: return "resolution";
    case TAVRIN_TIFF_G4_DATA: return "g4_data";
    case TAVRIN_TIFF_G4_END: return "g4_end";
    default: return "other";
    }
}

// Our own naming: a back's file name ends in B before its extension.
bool named_as_back(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    return !stem.empty() && stem.back() == 'B';
}

std::string partner_of(const std::string& path) {
    std::filesystem::path p(path);
    std::string stem = p.stem().string();
    if (stem.empty() || (stem.back() != 'A' && stem.back() != 'B')) return {};
    stem.back() = stem.back() == 'A' ? 'B' : 'A';
    return (p.parent_path() / (stem + p.extension().string())).string();
}

// NOLINTNEXTLINE(bugprone-exception-escape): json's noexcept moves are taken as throwing through its invariant check
struct file_result {
    json j;
    std::vector<std::string> lines; // for people, after the file's name
    bool failed = false;
};

exit_status run_check(report& out, const check_options& o) {
    const check_limits limits(o.limits);
    if (o.print_limits) {
        out.object({{"type", "limits"}, {"limits", json::parse(limits.json())}});
        out.text(limits.json());
        return exit_status::ok;
    }
    if (o.files.empty()) throw tool_error(exit_status::usage, "check: name at least one TIFF file (or --print-limits)");

    // Read every file first: an image that cannot be read is a file failure.
    std::map<std::string, std::unique_ptr<side_image>> images;
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    bool unreadable = false;
    for (const auto& path : o.files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            out.error("cannot read " + path + ": " + std::strerror(errno));
            unreadable = true;
            continue;
        }
        bytes[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        try {
            images[path] = std::make_unique<side_image>(path);
        } catch (const tool_error&) {
            images[path] = nullptr; // its conformance says why
        }
    }

    bool any_failed = false;
    for (const auto& path : o.files) {
        if (!bytes.count(path)) continue;
        file_result r;
        const bool back = o.side == "back" || (o.side == "auto" && named_as_back(path));
        r.j = {{"type", "check"}, {"path", path}, {"side", back ? "back" : "front"}};

        const auto& b = bytes[path];
        const int32_t n = Tavrin_Tiff_Conformance(b.data(), b.size(), nullptr, 0);
        std::vector<Tavrin_Tiff_Finding> found(static_cast<std::size_t>(std::max(n, 0)));
        Tavrin_Tiff_Conformance(b.data(), b.size(), found.data(), n);
        json findings = json::array();
        for (const auto& f : found) {
            json one{{"problem", problem_name(f.problem)}, {"text", f.text}};
            if (f.tag != 0) one["tag"] = f.tag;
            if (f.offset >= 0) one["offset"] = f.offset;
            findings.push_back(one);
            r.lines.push_back("conformance: " + std::string(f.text));
        }
        r.j["conformance"] = {{"conforms", found.empty()}, {"findings", findings}};
        r.failed = !found.empty();

        if (const auto& image = images[path]) {
            const Tavrin_Side s = image->side();
            Tavrin_Side_Checks c{};
            // With its partner given too, the pair is checked as one item.
            const std::string partner = partner_of(path);
            const auto other = images.find(partner);
            if (other != images.end() && other->second && o.side == "auto") {
                const Tavrin_Side p = other->second->side();
                Tavrin_Side_Checks pc{};
                if (back)
                    Tavrin_Check_Item(limits.get(), &p, &s, &pc, &c);
                else
                    Tavrin_Check_Item(limits.get(), &s, &p, &c, &pc);
            } else {
                Tavrin_Check_Side(limits.get(), back ? TAVRIN_CHECK_BACK : TAVRIN_CHECK_FRONT, &s, &c);
            }
            r.j["checks"] = side_checks_json(c);
            for (auto& line : failed_tests(back ? "back" : "front", c)) r.lines.push_back(line);
            r.failed = r.failed || Tavrin_Checks_Failed(&c) == 1;
        } else {
            r.lines.push_back("image tests not run: not a bitonal TIFF file libtiff can read");
            r.failed = true;
        }
        any_failed = any_failed || r.failed;
        out.object(r.j);
        std::string text =
            path + ": " + (r.failed ? std::string("FAILED") : std::string("conforms, every image test passed")) + "\n";
        for (const auto& line : r.lines) text += "  " + line + "\n";
        out.text(text);
    }
    if (unreadable) throw tool_error(exit_status::file, "some files could not be read");
    return any_failed ? exit_status::checks_failed : exit_status::ok;
}

} // namespace

subcommand add_check(CLI::App& app) {
    auto o = std::make_shared<check_options>();
    auto* check = app.add_subcommand(
        "check", "Check TIFF files: the image quality tests and the image exchange rules (no scanner needed); exit 9 "
                 "when a test fails");
    check->add_option("FILE", o->files, "TIFF files; NAME A.tif and NAME B.tif given together are one item")
        ->type_name("FILE.tif");
    check->add_option("--limits", o->limits, "JSON file of limits over the defaults (see --print-limits)")
        ->type_name("FILE");
    check
        ->add_option("--side", o->side,
                     "Which side the files show: auto (a name ending in B before its extension is a back), front, "
                     "back")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "front", "back"}));
    check->add_flag("--print-limits", o->print_limits, "Print the limits in force as a limits file and exit");
    return {check, [o](report& out) { return run_check(out, *o); }};
}

} // namespace tavrin_scan
