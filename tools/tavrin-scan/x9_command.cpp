// x9: image cash letters through libtavrin_x9. `write` turns the JSON Lines
// of `scan --json` into a cash letter file, `check` checks files as a
// receiving bank would, `extract` hands back each item's fields and images.
#include "item_checks.h"
#include "subcommand.h"

#include "tavrin_x9.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tavrin_scan {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::size_t error_room = 1024;

struct writer_free {
    void operator()(Tavrin_X9_Writer* w) const { Tavrin_X9_Writer_Free(w); }
};
struct report_free {
    void operator()(Tavrin_X9_Report* r) const { Tavrin_X9_Report_Free(r); }
};
using writer_ptr = std::unique_ptr<Tavrin_X9_Writer, writer_free>;
using report_ptr = std::unique_ptr<Tavrin_X9_Report, report_free>;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string cents_text(std::uint64_t cents) {
    std::string whole = std::to_string(cents / 100);
    for (std::size_t i = whole.size(); i > 3; i -= 3) whole.insert(i - 3, ",");
    const unsigned part = static_cast<unsigned>(cents % 100);
    return whole + (part < 10 ? ".0" : ".") + std::to_string(part);
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---- write ----------------------------------------------------------------

struct write_options {
    std::string profile;
    std::string out;
    std::string manifest; // empty or "-": standard input
    bool skip_invalid = false;
    bool no_analysis = false; // otherwise an image view analysis record (54) after each view
    std::string limits;       // the item checks' limits, when the records are worked out here
};

// One document line of the manifest made into an item, or the reason why not.
struct manifest_item {
    std::size_t line = 0;
    std::string name;
    std::string routing, on_us, aux_on_us, epc;
    std::optional<std::int64_t> amount;
    int micr_valid = TAVRIN_X9_MICR_NOT_REPORTED;
    std::string front, back; // TIFF G4 bytes
    fs::path front_path, back_path;
    // The views' analysis records, from the document's item checks.
    std::optional<Tavrin_X9_Image_Analysis> front_analysis, back_analysis;
    std::string refusal;
};

// The on-us field of the check detail from the MICR line (symbols as letters
// A dash, B amount, C transit, D on-us): what stands between the routing
// field and the amount field, each on-us symbol written '/', each dash '-'.
std::string on_us_from_line(const std::string& line) {
    const auto first_transit = line.find('C');
    const auto second_transit = first_transit == std::string::npos ? first_transit : line.find('C', first_transit + 1);
    std::size_t begin = second_transit == std::string::npos ? 0 : second_transit + 1;
    std::size_t end = line.find('B', begin);
    if (end == std::string::npos) end = line.size();
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = line[i];
        if (c == 'D')
            out += '/';
        else if (c == 'A')
            out += '-';
        else
            out += c;
    }
    // Blanks between groups are allowed, but the field holds 20 characters:
    // drop them when they would not fit.
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > 20) std::erase(out, ' ');
    return out;
}

std::string member_text(const json& micr, const char* name) {
    const auto it = micr.find(name);
    return it != micr.end() && it->is_string() ? it->get<std::string>() : std::string();
}

fs::path resolve(const std::string& path, const fs::path& manifest_folder) {
    const fs::path p(path);
    if (p.is_absolute() || manifest_folder.empty()) return p;
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
    return manifest_folder / p;
}

manifest_item item_from_document(const json& doc, std::size_t line, const fs::path& manifest_folder) {
    manifest_item m;
    m.line = line;
    m.name = doc.contains("name") && doc["name"].is_string() ? doc["name"].get<std::string>()
                                                             : "line " + std::to_string(line);
    const auto refuse = [&](const std::string& why) {
        m.refusal = why;
        return m;
    };
    const auto micr_it = doc.find("micr");
    if (micr_it == doc.end() || !micr_it->is_object())
        return refuse("no MICR fields (scanned without --micr): no routing number");
    const json& micr = *micr_it;
    const std::string status = member_text(micr, "status");
    const bool read = micr.contains("read") && micr["read"].is_boolean() && micr["read"].get<bool>();
    if (!read) return refuse("MICR line misread and no fields keyed in: no routing number");
    m.routing = member_text(micr, "routing");
    m.on_us = on_us_from_line(member_text(micr, "line"));
    m.aux_on_us = member_text(micr, "aux_onus");
    m.epc = member_text(micr, "epc");
    const bool good_read = status == "0";
    const bool on_us_missing = m.on_us.empty();
    m.micr_valid = good_read ? (on_us_missing ? TAVRIN_X9_MICR_GOOD_FIELD_MISSING : TAVRIN_X9_MICR_GOOD)
                             : (on_us_missing ? TAVRIN_X9_MICR_FIELD_MISSING_AND_ERROR : TAVRIN_X9_MICR_READ_ERROR);

    if (const auto a = doc.find("amount"); a != doc.end()) {
        if (!a->is_number_integer()) return refuse("\"amount\" must be whole cents as an integer");
        m.amount = a->get<std::int64_t>();
    } else if (const std::string field = member_text(micr, "amount"); !field.empty()) {
        if (field.find_first_not_of("0123456789") != std::string::npos || field.size() > 18)
            return refuse("the MICR line's amount field '" + field + "' is not a number");
        m.amount = std::stoll(field);
    }

    const auto files = doc.find("files");
    if (files != doc.end() && files->is_array()) {
        for (const auto& f : *files) {
            if (!f.is_object() || member_text(f, "format") != "g4") continue;
            const std::string side = member_text(f, "side");
            std::string* slot = side == "front" ? &m.front : side == "back" ? &m.back : nullptr;
            if (slot == nullptr || !slot->empty()) continue;
            const fs::path path = resolve(member_text(f, "path"), manifest_folder);
            const auto bytes = read_file(path);
            if (!bytes) return refuse("cannot read " + path.string() + ": " + std::strerror(errno));
            *slot = *bytes;
            (side == "front" ? m.front_path : m.back_path) = path;
        }
    }
    if (m.front.empty()) return refuse("no front TIFF G4 file (scan with --formats g4 and both sides)");
    if (m.back.empty()) return refuse("no back TIFF G4 file (scan with --formats g4 and both sides)");

    // The record 54 codes of scan --checks, when the document has them.
    if (const auto checks = doc.find("checks"); checks != doc.end() && checks->is_object()) {
        if (const auto codes = checks->find("record54"); codes != checks->end() && codes->is_object()) {
            for (const char* side : {"front", "back"}) {
                const auto one = codes->find(side);
                if (one == codes->end()) continue;
                std::string why;
                auto analysis = x9_analysis_from_json(*one, why);
                if (!analysis) return refuse(std::string("checks.record54.") + side + "." + why);
                (side == std::string("front") ? m.front_analysis : m.back_analysis) = *analysis;
            }
        }
    }
    return m;
}

std::string describe(const manifest_item& m) { return "document " + m.name + " (line " + std::to_string(m.line) + ")"; }

exit_status run_write(report& out, const write_options& o) {
    const auto profile = read_file(o.profile);
    if (!profile)
        throw tool_error(exit_status::file, "cannot read the profile " + o.profile + ": " + std::strerror(errno));
    char error[error_room];
    writer_ptr writer(Tavrin_X9_Writer_Open(profile->c_str(), error, sizeof error));
    if (!writer) throw tool_error(exit_status::usage, o.profile + ": " + error);

    std::istream* in = &std::cin;
    std::ifstream file;
    fs::path manifest_folder;
    const bool from_input = o.manifest.empty() || o.manifest == "-";
    const std::string manifest_name = from_input ? "standard input" : o.manifest;
    if (!from_input) {
        file.open(o.manifest);
        if (!file) throw tool_error(exit_status::file, "cannot read " + o.manifest + ": " + std::strerror(errno));
        in = &file;
        manifest_folder = fs::path(o.manifest).parent_path();
        if (manifest_folder.empty()) manifest_folder = ".";
    }

    // Record 54 for documents scanned without --checks: the checks run here.
    std::optional<check_limits> limits;
    if (!o.no_analysis) limits.emplace(o.limits);

    std::vector<manifest_item> refused;
    std::size_t taken = 0, line_number = 0;
    std::string line;
    while (std::getline(*in, line)) {
        ++line_number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json doc;
        try {
            doc = json::parse(line);
        } catch (const json::parse_error& e) {
            throw tool_error(exit_status::usage,
                             manifest_name + ":" + std::to_string(line_number) + ": not JSON: " + e.what());
        }
        if (!doc.is_object() || member_text(doc, "type") != "document") continue; // summaries and the like
        manifest_item m = item_from_document(doc, line_number, manifest_folder);
        if (m.refusal.empty() && limits && (!m.front_analysis || !m.back_analysis)) {
            try {
                const auto [front, back] = x9_analyses_of_files(*limits, m.front_path, m.back_path);
                if (!m.front_analysis) m.front_analysis = front;
                if (!m.back_analysis) m.back_analysis = back;
            } catch (const tool_error& e) {
                m.refusal = e.what();
            }
        }
        if (m.refusal.empty()) {
            if (!m.amount) {
                m.refusal = "no amount: none on the MICR line and no \"amount\" added";
            } else {
                Tavrin_X9_Item item{};
                item.routing = m.routing.c_str();
                item.on_us = m.on_us.c_str();
                item.aux_on_us = m.aux_on_us.c_str();
                item.epc = m.epc.c_str();
                item.has_amount = 1;
                item.amount_cents = *m.amount;
                item.micr_valid = m.micr_valid;
                item.front_tiff = reinterpret_cast<const unsigned char*>(m.front.data());
                item.front_tiff_size = m.front.size();
                item.back_tiff = reinterpret_cast<const unsigned char*>(m.back.data());
                item.back_tiff_size = m.back.size();
                if (!o.no_analysis) {
                    item.front_analysis = &*m.front_analysis;
                    item.back_analysis = &*m.back_analysis;
                }
                const int rc = Tavrin_X9_Writer_Add_Item(writer.get(), &item, error, sizeof error);
                if (rc == TAVRIN_X9_OK)
                    ++taken;
                else if (rc == TAVRIN_X9_ITEM_REFUSED)
                    m.refusal = error;
                else
                    throw tool_error(exit_status::internal, std::string("the writer failed: ") + error);
            }
        }
        if (!m.refusal.empty()) refused.push_back(std::move(m));
    }
    if (in->bad()) throw tool_error(exit_status::file, "cannot read " + manifest_name);

    json skipped = json::array();
    for (const auto& m : refused) {
        out.error((o.skip_invalid ? "skipped " : "refused ") + describe(m) + ": " + m.refusal);
        skipped.push_back({{"line", m.line}, {"name", m.name}, {"reason", m.refusal}});
    }
    if (!refused.empty() && !o.skip_invalid)
        throw tool_error(exit_status::x9_fault, plural(refused.size(), "document", "documents") +
                                                    " refused; nothing written (--skip-invalid leaves them out)");
    if (taken == 0) throw tool_error(exit_status::x9_fault, "no documents to write in " + manifest_name);

    if (const int rc = Tavrin_X9_Writer_Write(writer.get(), o.out.c_str(), error, sizeof error); rc != TAVRIN_X9_OK)
        throw tool_error(rc == TAVRIN_X9_FILE_FAILED ? exit_status::file : exit_status::x9_fault, error);
    report_ptr check(Tavrin_X9_Check_File(o.out.c_str(), error, sizeof error));
    if (!check) throw tool_error(exit_status::file, error);
    Tavrin_X9_Summary s{};
    Tavrin_X9_Report_Summary(check.get(), &s);
    out.object({{"type", "x9_write"},
                {"file", o.out},
                {"items", s.items},
                {"bundles", s.bundles},
                {"total_cents", s.total_cents},
                {"images", s.images},
                {"skipped", skipped}});
    out.text(
        "wrote " + o.out + ": " + plural(s.items, "item", "items") + " in " + plural(s.bundles, "bundle", "bundles") +
        ", total " + cents_text(s.total_cents) + ", " + plural(s.images, "image", "images") +
        (refused.empty() ? std::string() : ", " + plural(refused.size(), "document", "documents") + " skipped") + "\n");
    return exit_status::ok;
}

// ---- check ----------------------------------------------------------------

const char* encoding_name(int e) {
    switch (e) {
    case TAVRIN_X9_ENCODING_EBCDIC: return "ebcdic";
    case TAVRIN_X9_ENCODING_ASCII: return "ascii";
    default: return "unknown";
    }
}

exit_status run_check(report& out, const std::vector<std::string>& files) {
    bool any_fault = false, any_unreadable = false;
    for (const auto& path : files) {
        char error[error_room];
        report_ptr r(Tavrin_X9_Check_File(path.c_str(), error, sizeof error));
        if (!r) {
            out.error(error);
            any_unreadable = true;
            continue;
        }
        Tavrin_X9_Summary s{};
        Tavrin_X9_Report_Summary(r.get(), &s);
        any_fault = any_fault || s.errors > 0;
        json findings = json::array();
        std::ostringstream text;
        text << path << ": " << (s.errors == 0 ? "valid" : "INVALID") << " (" << plural(s.errors, "error", "errors")
             << ", " << plural(s.warnings, "warning", "warnings") << ")\n";
        for (std::size_t i = 0; i < Tavrin_X9_Report_Finding_Count(r.get()); ++i) {
            Tavrin_X9_Finding f{};
            Tavrin_X9_Report_Finding(r.get(), i, &f);
            const char* severity = f.severity == TAVRIN_X9_ERROR ? "error" : "warning";
            findings.push_back({{"severity", severity},
                                {"record", f.record_index},
                                {"offset", f.offset},
                                {"record_type", f.record_type},
                                {"field", f.field},
                                {"message", f.message}});
            text << "  " << padded(severity, 8);
            if (f.record_index == 0)
                text << "file";
            else
                text << "record " << f.record_index << " (type "
                     << (f.record_type < 0 ? std::string("?")
                                           : (f.record_type < 10 ? "0" : "") + std::to_string(f.record_type))
                     << ", byte " << f.offset << ")";
            if (*f.field != '\0') text << " " << f.field;
            text << ": " << f.message << "\n";
        }
        text << "  " << plural(s.cash_letters, "cash letter", "cash letters") << ", "
             << plural(s.bundles, "bundle", "bundles") << ", " << plural(s.items, "item", "items") << ", total "
             << cents_text(s.total_cents) << ", " << plural(s.images, "image", "images") << "; "
             << plural(s.records, "record", "records") << ", " << encoding_name(s.encoding)
             << (s.length_prefixed ? ", length prefixes" : ", no length prefixes") << "\n";
        out.object({{"type", "x9_check"},
                    {"file", path},
                    {"valid", s.errors == 0},
                    {"errors", s.errors},
                    {"warnings", s.warnings},
                    {"cash_letters", s.cash_letters},
                    {"bundles", s.bundles},
                    {"items", s.items},
                    {"total_cents", s.total_cents},
                    {"images", s.images},
                    {"records", s.records},
                    {"encoding", encoding_name(s.encoding)},
                    {"findings", findings}});
        out.text(text.str());
    }
    if (any_unreadable) return exit_status::file;
    return any_fault ? exit_status::x9_fault : exit_status::ok;
}

// ---- extract --------------------------------------------------------------

// The file is written under a fresh name in its folder (mkstemp: O_EXCL, a
// name nobody can plant a link at beforehand) and renamed over `path` when
// whole, so nothing standing in a shared folder is followed or truncated.
void write_whole(const fs::path& path, const void* data, std::size_t size) {
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw tool_error(exit_status::file, "cannot write " + path.string() + ": " + std::strerror(errno));
    // mkstemp makes the file 0600; the extracted files get the mode a plain
    // create would give them.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int failure = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        throw tool_error(exit_status::file, "cannot write " + path.string() + ": " + std::strerror(failure));
    }
}

exit_status run_extract(report& out, const std::string& path, const std::string& folder) {
    char error[error_room];
    report_ptr r(Tavrin_X9_Check_File(path.c_str(), error, sizeof error));
    if (!r) throw tool_error(exit_status::file, error);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw tool_error(exit_status::file, "cannot create " + folder + ": " + ec.message());
    Tavrin_X9_Summary s{};
    Tavrin_X9_Report_Summary(r.get(), &s);
    std::string lines;
    const std::size_t n = Tavrin_X9_Report_Item_Count(r.get());
    for (std::size_t i = 0; i < n; ++i) {
        Tavrin_X9_Read_Item it{};
        Tavrin_X9_Report_Item(r.get(), i, &it);
        char number[24];
        std::snprintf(number, sizeof number, "%06zu", i + 1);
        json j{{"type", "x9_item"},
               {"index", i + 1},
               {"record", it.record_index},
               {"cash_letter", it.cash_letter},
               {"bundle", it.bundle},
               {"sequence", it.sequence},
               {"routing", it.routing},
               {"on_us", it.on_us},
               {"aux_on_us", it.aux_on_us},
               {"epc", it.epc},
               {"amount_cents", it.amount_cents},
               {"micr_valid", it.micr_valid}};
        for (const auto& [side, bytes, size] :
             {std::tuple{"front", it.front, it.front_size}, std::tuple{"back", it.back, it.back_size}}) {
            if (bytes == nullptr) {
                j[side] = nullptr;
                continue;
            }
            const fs::path file =
                fs::path(folder) / ("item" + std::string(number) + (side[0] == 'f' ? "A" : "B") + ".tif");
            write_whole(file, bytes, size);
            j[side] = file.string();
        }
        out.object(j);
        lines += j.dump() + "\n";
        out.text("item " + std::to_string(i + 1) + ": routing " + it.routing + ", amount " +
                 (it.amount_cents < 0 ? std::string("?") : cents_text(static_cast<std::uint64_t>(it.amount_cents))) +
                 ", sequence " + it.sequence + "\n");
    }
    write_whole(fs::path(folder) / "items.jsonl", lines.data(), lines.size());
    out.text(plural(n, "item", "items") + " extracted into " + folder + " (fields in items.jsonl)\n");
    if (s.errors > 0) {
        out.error(path + ": " + plural(s.errors, "error", "errors") + " (see tavrin-scan x9 check)");
        return exit_status::x9_fault;
    }
    return exit_status::ok;
}

} // namespace

subcommand add_x9(CLI::App& app) {
    auto* command =
        app.add_subcommand("x9", "Image cash letters (X9.100-187): write, check and extract (no scanner needed)");
    command->require_subcommand(1);

    auto w = std::make_shared<write_options>();
    auto* write = command->add_subcommand("write", "Write a cash letter file from the JSON Lines of scan --json");
    write->add_option("--profile", w->profile, "The profile: parties, dates, encoding, numbering (JSON)")
        ->required()
        ->type_name("PROFILE.json");
    write->add_option("-o,--out", w->out, "The cash letter file to write (replaced only when complete)")
        ->required()
        ->type_name("FILE");
    write->add_option("MANIFEST", w->manifest, "scan --json output (JSON Lines); none or -: standard input")
        ->type_name("MANIFEST.jsonl");
    write->add_flag("--skip-invalid", w->skip_invalid,
                    "Leave out documents that cannot be written, and list them, instead of writing nothing");
    // A plain flag: CLI11's negated form ("!--no-analysis") shows "{false}" in the help.
    auto* no_analysis = write->add_flag(
        "--no-analysis", w->no_analysis,
        "Write no image view analysis records (54); otherwise each view gets one, from the document's scan --checks "
        "results or from the item checks run on its files");
    write->add_option("--limits", w->limits, "The item checks' limits (JSON) for the analysis records worked out here")
        ->type_name("FILE")
        ->excludes(no_analysis);

    auto files = std::make_shared<std::vector<std::string>>();
    auto* check = command->add_subcommand("check", "Check cash letter files as a receiving bank would");
    check->add_option("FILE", *files, "Files to check")->required();

    auto extract_file = std::make_shared<std::string>();
    auto extract_out = std::make_shared<std::string>();
    auto* extract = command->add_subcommand("extract", "Write each item's fields (JSON Lines) and images (TIFF)");
    extract->add_option("FILE", *extract_file, "The cash letter file")->required();
    extract->add_option("-o,--out", *extract_out, "Folder for items.jsonl and the images, created if missing")
        ->required()
        ->type_name("DIR");

    return {command, [=](report& out) {
                if (write->parsed()) return run_write(out, *w);
                if (check->parsed()) return run_check(out, *files);
                return run_extract(out, *extract_file, *extract_out);
            }};
}

} // namespace tavrin_scan
