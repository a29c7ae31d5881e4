// scan: one document or a batch, each written in the chosen formats, with a
// report per document and a summary of how the batch ended.
#include "image_set.h"
#include "interrupts.h"
#include "item_checks.h"
#include "micr_fields.h"
#include "scanner.h"
#include "subcommand.h"

#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>

namespace tavrin_scan {

namespace {

struct scan_options {
    int count = 1; // 0: until the feeder is empty
    bool micr = false;
    std::optional<std::string> print_text;
    bool print_time = false;
    std::string out = ".";
    std::string name = "W";
    bool overwrite = false;
    std::vector<std::string> formats{"bmp", "g4"};
    int sides = TAVRIN_SIDES_BOTH;
    bool checks = false;
    std::string limits;  // a limits file for the checks
    std::string history; // a folder or manifest of earlier documents
};

enum class batch_end { count, feeder_empty, interrupted, error };

const char* end_name(batch_end end) {
    switch (end) {
    case batch_end::count: return "count";
    case batch_end::feeder_empty: return "feeder_empty";
    case batch_end::interrupted: return "interrupted";
    case batch_end::error: return "error";
    }
    return "error";
}

// One scanned document as both kinds of output tell it.
struct document_report {
    int index = 0;
    std::string name; // prefix + number
    std::string number;
    document_command command = document_command::scan;
    int columns = 0;
    std::optional<micr_read> micr; // when the command reads the MICR line
    std::optional<std::string> printed;
    std::vector<written_file> files;
    std::optional<document_checks> checks;

    bool misread() const { return micr && !micr->good(); }

    nlohmann::ordered_json json() const {
        nlohmann::ordered_json j{{"type", "document"},
                                 {"index", index},
                                 {"name", name},
                                 {"number", number},
                                 {"command", static_cast<int>(command)},
                                 {"columns", columns}};
        if (micr) j["micr"] = micr->json();
        if (printed) j["printed"] = *printed;
        j["files"] = nlohmann::ordered_json::array();
        for (const auto& f : files) j["files"].push_back(file_json(f));
        if (checks) j["checks"] = checks->json;
        return j;
    }

    std::string text() const {
        std::ostringstream out;
        out << "document " << index << ": " << name << " (" << columns << " columns)\n";
        if (micr) out << micr->text();
        if (printed) out << "  printed       " << without_line_end(*printed) << '\n';
        std::size_t width = 0;
        for (const auto& f : files) width = std::max(width, f.path.size());
        out << "  files\n";
        for (const auto& f : files) {
            out << "    " << padded(f.path, width) << "  " << std::setw(8) << f.bytes << " bytes";
            if (f.width > 0 || f.height > 0) out << "   " << f.width << " x " << f.height << " pixels";
            out << '\n';
        }
        if (checks)
            for (const auto& failure : checks->failures) out << "  check failed  " << failure << '\n';
        return out.str();
    }
};

struct batch_summary {
    int documents = 0;
    int misreads = 0;
    int checks_failed = 0;
    std::size_t files = 0;
    batch_end end = batch_end::count;
};

void check_options(const scan_options& o) {
    if ((o.print_text || o.print_time) && !o.micr)
        throw tool_error(exit_status::usage,
                         "--print and --print-time need --micr (the scanner prints in a MICR scan)");
    if (o.print_text && o.print_time)
        throw tool_error(exit_status::usage, "--print and --print-time exclude each other");
    if (o.sides != TAVRIN_SIDES_FRONT && o.sides != TAVRIN_SIDES_BOTH)
        throw tool_error(exit_status::usage, "--sides must be 1 or 2");
    if (o.count < 0) throw tool_error(exit_status::usage, "--count must be 0 or more");
    if (o.out.empty()) throw tool_error(exit_status::usage, "--out: the folder name is empty");
    if (!o.checks && (!o.limits.empty() || !o.history.empty()))
        throw tool_error(exit_status::usage, "--limits and --history need --checks");
}

void report_summary(report& out, const batch_summary& s, const output_folder& folder, bool reads_micr, bool checks) {
    nlohmann::ordered_json j{
        {"type", "summary"},        {"documents", s.documents},           {"misreads", s.misreads},
        {"files", s.files}, // kept for scripts that read it; files_written is its name
        {"files_written", s.files}, {"folder", folder.folder().string()}, {"end", end_name(s.end)}};
    if (checks) j["checks_failed"] = s.checks_failed;
    out.object(j);
    std::ostringstream text;
    text << s.documents << (s.documents == 1 ? " document" : " documents") << " scanned";
    if (reads_micr) text << ", " << s.misreads << (s.misreads == 1 ? " misread" : " misreads");
    if (checks) text << ", " << s.checks_failed << " failed the checks";
    text << ", " << s.files << (s.files == 1 ? " file" : " files") << " written to " << folder.folder().string();
    if (s.end == batch_end::feeder_empty) text << " (feeder empty)";
    if (s.end == batch_end::interrupted) text << " (interrupted)";
    out.text(text.str() + "\n");
}

// Scans the next document and writes its files; nothing when the feeder is
// empty.
std::optional<document_report> scan_document(const scan_options& o, document_command command,
                                             const std::vector<image_format>& formats, output_folder& folder,
                                             int index) {
    document_report d;
    d.index = index;
    d.command = command;
    if (o.print_text || o.print_time) {
        d.printed = o.print_time ? validation_time_text_now() : *o.print_text;
        set_validation(*d.printed);
    }
    Scan_Results r;
    if (run_document_command(command, r) == document_outcome::feeder_empty) return std::nullopt;
    if (command != document_command::scan) {
        const char status = micr_status_char(r);
        d.micr = micr_read::of(status, micr_line(r), status == TAVRIN_MICR_GOOD);
    }
    auto document = folder.write_document(formats, o.sides, r.transfer_columns);
    d.number = document.number;
    d.name = o.name + document.number;
    d.columns = r.transfer_columns;
    d.files = std::move(document.files);
    return d;
}

exit_status run_scan(report& out, const scan_options& o) {
    const auto formats = writing_order(o.formats);
    check_options(o);
    if (o.print_text) set_validation(*o.print_text); // refuses a bad text before anything moves

    interrupts::set_first_notice("finishing the current document");
    // The limits and the earlier documents are read before anything moves.
    std::optional<item_checker> checker;
    if (o.checks) checker.emplace(o.limits, o.history);
    output_folder folder(o.out, o.name, o.overwrite);
    open_scanner();
    const bool prints = o.print_text || o.print_time;
    const document_command command = !o.micr  ? document_command::scan
                                     : prints ? document_command::scan_micr_print
                                              : document_command::scan_micr;

    batch_summary summary;
    std::optional<tool_error> failure;
    try {
        for (int n = 1; o.count == 0 || n <= o.count; ++n) {
            if (interrupts::requested()) {
                summary.end = batch_end::interrupted;
                break;
            }
            folder.check_room();
            out.progress(n, o.count);
            auto scanned = scan_document(o, command, formats, folder, n);
            if (!scanned) {
                summary.end = batch_end::feeder_empty;
                break;
            }
            document_report& d = *scanned;
            // Checks that cannot be run still leave the written document reported.
            std::optional<tool_error> unchecked;
            if (checker) {
                std::optional<micr_fields> fields;
                if (d.micr) fields = d.micr->fields;
                try {
                    d.checks = checker->check(d.name, d.files, o.sides, fields);
                    if (d.checks->failed()) ++summary.checks_failed;
                } catch (const tool_error& e) {
                    unchecked = e;
                }
            }
            ++summary.documents;
            summary.files += d.files.size();

            out.object(d.json());
            out.text(d.text());
            if (d.misread()) {
                ++summary.misreads;
                out.error("document " + std::to_string(n) + " (" + d.name + "): " + d.micr->problem() +
                          "; images written");
            }
            if (unchecked) throw *unchecked;
        }
        // An interrupt during the last document, or the one that found the
        // feeder empty, still ends the batch as interrupted.
        if (interrupts::requested()) summary.end = batch_end::interrupted;
    } catch (const tool_error& e) {
        failure = e;
        summary.end = batch_end::error;
    }
    out.clear_progress();
    report_summary(out, summary, folder, command != document_command::scan, o.checks);

    if (failure) throw *failure;
    if (summary.end == batch_end::feeder_empty && o.count > 0)
        throw tool_error(exit_status::feeder_empty,
                         summary.documents == 0 ? std::string("no document in the feeder")
                                                : "the feeder ran out after " + std::to_string(summary.documents) +
                                                      " of " + std::to_string(o.count) + " documents");
    if (summary.end == batch_end::interrupted) {
        out.error("interrupted");
        return exit_status::interrupted;
    }
    if (summary.misreads > 0) return exit_status::misread;
    return summary.checks_failed > 0 ? exit_status::checks_failed : exit_status::ok;
}

} // namespace

subcommand add_scan(CLI::App& app) {
    auto o = std::make_shared<scan_options>();
    auto print_text = std::make_shared<std::string>();
    auto* scan = app.add_subcommand("scan", "Scan one document, or a batch, and write its image files");
    scan->add_option("-n,--count", o->count, "Documents to scan; 0 scans until the feeder is empty")
        ->capture_default_str();
    auto* micr_flag = scan->add_flag("--micr", o->micr, "Read the MICR line too (scan with MICR)");
    auto* print_option =
        scan->add_option("--print", *print_text,
                         "Print TEXT on the document (at most 80 characters); needs --micr, not with --print-time")
            ->type_name("TEXT");
    auto* print_time = scan->add_flag(
        "--print-time", o->print_time,
        "Print the time as the dialog does ('02:05 PM   March 21, 2007'); needs --micr, not with --print");
    print_option->needs(micr_flag)->excludes(print_time);
    print_time->needs(micr_flag);
    scan->add_option("-o,--out", o->out, "Folder for the image files, created if missing")
        ->capture_default_str()
        ->type_name("DIR");
    scan->add_option("--name", o->name, "File name prefix: PREFIX + six-digit number + A (front) or B (back)")
        ->capture_default_str()
        ->type_name("PREFIX");
    scan->add_flag("--overwrite", o->overwrite,
                   "Number from 000001 and replace existing files (otherwise numbering goes past them)");
    scan->add_option("-f,--formats", o->formats,
                     "Image formats, any of raw, bmp, tiff, g4 (tiff and g4 exclude each other)")
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::IsMember({"raw", "bmp", "tiff", "g4"}));
    scan->add_option("--sides", o->sides, "1: front only, 2: front and back")
        ->capture_default_str()
        ->check(CLI::IsMember({TAVRIN_SIDES_FRONT, TAVRIN_SIDES_BOTH}));
    auto* checks = scan->add_flag("--checks", o->checks,
                                  "Run the item checks on each document: image tests per side, the routing verdict "
                                  "(with --micr) and duplicates; a failed check ends with 9");
    scan->add_option("--limits", o->limits, "With --checks: a JSON file of limits over the defaults")
        ->type_name("FILE")
        ->needs(checks);
    scan->add_option("--history", o->history,
                     "With --checks: earlier documents to find repeats among, a folder of TIFF files or a "
                     "manifest (the JSON Lines of scan --checks --json)")
        ->type_name("DIR|MANIFEST")
        ->needs(checks);
    return {scan, [o, print_text, print_option](report& out) {
                scan_options options = *o;
                if (!print_text->empty() || print_option->count() > 0) options.print_text = *print_text;
                return run_scan(out, options);
            }};
}

} // namespace tavrin_scan
