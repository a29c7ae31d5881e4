// tavrin-scan: try a Tavrin cheque scanner, script a batch of cheques and
// check MICR lines from the command line.
#include "commands.h"
#include "exit_status.h"
#include "report.h"
#include "scanner.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

using namespace tavrin_scan;

namespace {

constexpr const char* virtual_variable = "TAVRIN_VIRTUAL_SCANNER";
constexpr const char* builtin = "builtin";

// The library picks its scanner from TAVRIN_VIRTUAL_SCANNER once, when it is
// loaded, which for a program linked against it is before main(). So when
// --virtual asks for another scanner than the loaded library has, the program
// sets the variable and runs itself again from the start: the new image loads
// the library afresh and sees the variable. It happens at most once, since
// the second run finds the variable already as asked.
void use_virtual_scanner(const std::string& choice, char** argv) {
    const char* now = std::getenv(virtual_variable);
    // The new process gets the same arguments and the value set below, so it returns here. The
    // texts are compared as they stand: two spellings of one path count as different.
    if (now != nullptr && choice == now) return;
    if (::setenv(virtual_variable, choice.c_str(), 1) != 0)
        throw tool_error(exit_status::internal, std::string("cannot set ") + virtual_variable);
    ::execv("/proc/self/exe", argv);
    ::execvp(argv[0], argv); // without /proc: the name it was started by
    // exec returns only on failure, so both attempts have failed here, and errno tells of the
    // second.
    throw tool_error(exit_status::internal,
                     std::string("cannot run itself again with the virtual scanner: ") + std::strerror(errno));
}

// CLI11 takes an empty result as valid and any other text as the error to show. An empty value
// passes because --virtual may stand without one.
std::string check_virtual_choice(const std::string& value) {
    if (value.empty() || value == builtin) return {};
    std::error_code ec;
    // With ec a missing or unreachable path simply gives false instead of throwing.
    if (!std::filesystem::is_regular_file(value, ec)) return "no scenario file " + value;
    if (::access(value.c_str(), R_OK) != 0) return "cannot read scenario file " + value + ": " + std::strerror(errno);
    return {};
}

} // namespace

// Declares the options, parses them and runs the one subcommand chosen. CLI11 writes the values
// through references to the local variables below, so these must outlive app.parse.
int main(int argc, char** argv) {
    CLI::App app{"Drive a Tavrin USB cheque scanner: scan cheques, read and split MICR lines, show the\n"
                 "scanner's information, follow its arrival and removal.",
                 "tavrin-scan"};
    // Wide enough that an option's "Excludes: ..." note stands apart from its description.
    app.get_formatter()->column_width(34);
    app.footer(exit_status_help() +
               "\nThe virtual scanner: --virtual, or TAVRIN_VIRTUAL_SCANNER=builtin|SCENARIO in the environment.");
    app.set_version_flag("--version",
                         std::string("tavrin-scan ") + TAVRIN_SCAN_VERSION + " (library " + library_version() + ")",
                         "Show the tool's and the library's versions and exit");
    // Exactly one subcommand: none or a second one is a parse error, so the dispatch below finds
    // one that was parsed.
    app.require_subcommand(1);
    // Lets global options follow the subcommand, so "scan --json" works like "--json scan".
    // Subcommands inherit this when they are created, so it has to come before the first
    // add_subcommand.
    app.fallthrough();
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        // An unknown subcommand otherwise shows only as a missing one.
        const auto left = failed->remaining();
        const std::string what =
            left.empty() ? std::string(e.what()) : "unknown subcommand or argument: " + left.front();
        return "tavrin-scan: " + what + " (see tavrin-scan --help)\n";
    });

    std::string virtual_choice;
    // Zero or one value: a bare --virtual leaves virtual_choice empty, and only the option's count
    // tells it from an absent one.
    auto* virtual_option =
        app.add_option("--virtual", virtual_choice,
                       "Use the virtual scanner for this run: builtin (the default) or a scenario file")
            ->expected(0, 1)
            ->type_name("[builtin|SCENARIO]")
            ->check(CLI::Validator(check_virtual_choice, "", "scenario"));
    bool json = false;
    bool quiet = false;
    auto* json_flag = app.add_flag("--json", json, "Write JSON Lines: one object per document or command");
    // Since the two flags exclude each other, the order in which the report's style is chosen
    // below does not matter.
    app.add_flag("-q,--quiet", quiet, "Print nothing but errors; the exit status tells the outcome")
        ->excludes(json_flag);

    auto* info =
        app.add_subcommand("info", "Show the scanner's information texts, counters, status and the library version");
    auto* status = app.add_subcommand("status", "Show the scanner's mechanical status");

    scan_options scan_opts;
    auto* scan = app.add_subcommand("scan", "Scan one document, or a batch, and write its image files");
    scan->add_option("-n,--count", scan_opts.count, "Documents to scan; 0 scans until the feeder is empty")
        ->capture_default_str();
    auto* micr_flag = scan->add_flag("--micr", scan_opts.micr, "Read the MICR line too (scan with MICR)");
    std::string print_text;
    auto* print_option =
        scan->add_option("--print", print_text, "Print TEXT on the document (at most 80 characters); needs --micr")
            ->type_name("TEXT");
    auto* print_time = scan->add_flag("--print-time", scan_opts.print_time,
                                      "Print the time as the dialog does ('02:05 PM   March 21, 2007'); needs --micr");
    // CLI11 records an exclusion on both options, so stating it once is enough.
    print_option->needs(micr_flag)->excludes(print_time);
    print_time->needs(micr_flag);
    scan->add_option("-o,--out", scan_opts.out, "Folder for the image files, created if missing")
        ->capture_default_str()
        ->type_name("DIR");
    scan->add_option("--name", scan_opts.name, "File name prefix: PREFIX + six-digit number + A (front) or B (back)")
        ->capture_default_str()
        ->type_name("PREFIX");
    scan->add_flag("--overwrite", scan_opts.overwrite,
                   "Number from 000001 and replace existing files (otherwise numbering goes past them)");
    // The delimiter splits "raw,g4" into two values, and IsMember then checks each value alone. It
    // cannot see that tiff and g4 clash; writing_order tests for that.
    scan->add_option("-f,--formats", scan_opts.formats,
                     "Image formats, any of raw, bmp, tiff, g4 (tiff and g4 exclude each other)")
        ->delimiter(',')
        ->capture_default_str()
        ->check(CLI::IsMember({"raw", "bmp", "tiff", "g4"}));
    scan->add_option("--sides", scan_opts.sides, "1: front only, 2: front and back")
        ->capture_default_str()
        ->check(CLI::IsMember({1, 2}));

    auto* micr = app.add_subcommand("micr", "Read the MICR line of a document (no images) and show its fields");
    std::string text;
    auto* print = app.add_subcommand("print", "Print TEXT on a document");
    print->add_option("TEXT", text, "The text, at most 80 characters")->required();
    auto* reset = app.add_subcommand("reset", "Reset the scanner");
    std::vector<std::string> lines;
    auto* parse = app.add_subcommand("parse-micr", "Split MICR lines into their fields (no scanner needed)");
    parse->add_option("LINE", lines, "MICR lines, symbols as letters A-D; none: one per line of standard input");
    auto* watch = app.add_subcommand("watch", "Report scanner arrival and removal until interrupted (Ctrl-C)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive as exceptions too: app.exit prints their text and
        // returns 0. CLI11's own error codes all become the usage status, because scripts rely on
        // the numbers in exit_status.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : code(exit_status::usage);
    }

    // Built only after parsing, which settles the style, and outside the try block so that the
    // handlers below can still print through it.
    report out(json ? report::style::json : quiet ? report::style::quiet : report::style::people);
    try {
        // Has to run before any subcommand: a successful exec starts the program over, and work
        // already done would be done twice.
        if (virtual_option->count() > 0) use_virtual_scanner(virtual_choice.empty() ? builtin : virtual_choice, argv);
        // The count catches --print with an empty text, which the first test alone would take for
        // no option at all.
        if (!print_text.empty() || print_option->count() > 0) scan_opts.print_text = print_text;
        exit_status result = exit_status::ok;
        if (info->parsed())
            result = run_info(out);
        else if (status->parsed())
            result = run_status(out);
        else if (scan->parsed())
            result = run_scan(out, scan_opts);
        else if (micr->parsed())
            result = run_micr(out);
        else if (print->parsed())
            result = run_print(out, text);
        else if (reset->parsed())
            result = run_reset(out);
        else if (parse->parsed())
            result = run_parse_micr(out, lines);
        else if (watch->parsed())
            result = run_watch(out);
        return code(result);
    } catch (const tool_error& e) {
        // This handler must stay ahead of the next one: tool_error derives from std::exception,
        // and the general handler would replace its status with 1.
        out.error(e.what());
        return code(e.status());
    } catch (const std::exception& e) {
        // Other exceptions end here, for instance a filesystem_error thrown while the output
        // folder is searched for used numbers.
        out.error(std::string("internal error: ") + e.what());
        return code(exit_status::internal);
    }
}
