// tavrin-scan: try a Tavrin cheque scanner, script a batch of cheques and
// check MICR lines from the command line.
#include "exit_status.h"
#include "interrupts.h"
#include "report.h"
#include "scanner.h"
#include "subcommand.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

using namespace tavrin_scan;

namespace {

constexpr const char* virtual_variable = "TAVRIN_VIRTUAL_SCANNER";
constexpr const char* builtin = "builtin";

// The library takes TAVRIN_VIRTUAL_SCANNER when it first looks for a
// scanner, so setting it before any subcommand runs is enough.
void use_virtual_scanner(const std::string& choice) {
    if (::setenv(virtual_variable, choice.c_str(), 1) != 0)
        throw tool_error(exit_status::internal, std::string("cannot set ") + virtual_variable);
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

// CLI11's help, without the "Needs: ..." and "Excludes: ..." notes it adds
// after an option's name: each description says them in words.
class help_formatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string text = CLI::Formatter::make_option_opts(option);
        for (const char* note : {" Needs:", " Excludes:"}) {
            const auto at = text.find(note);
            if (at != std::string::npos) text.erase(at);
        }
        return text;
    }
};

// The options that hold for every subcommand.
struct global_options {
    std::string virtual_choice;
    CLI::Option* virtual_option = nullptr;
    bool json = false;
    bool quiet = false;
};

void add_global_options(CLI::App& app, global_options& g) {
    app.set_version_flag("--version",
                         std::string("tavrin-scan ") + TAVRIN_SCAN_VERSION + " (library " + library_version() + ")",
                         "Show the tool's and the library's versions and exit");
    g.virtual_option = app.add_option("--virtual", g.virtual_choice,
                                      "Use the virtual scanner for this run: builtin (the default) or a scenario file")
                           ->expected(0, 1)
                           ->type_name("[builtin|SCENARIO]")
                           ->check(CLI::Validator(check_virtual_choice, "", "scenario"));
    auto* json_flag =
        app.add_flag("--json", g.json, "Write JSON Lines: one object per document or command (not with --quiet)");
    app.add_flag("-q,--quiet", g.quiet, "Print nothing but errors; the exit status tells the outcome (not with --json)")
        ->excludes(json_flag);
}

int run(int argc, char** argv, report& out) {
    CLI::App app{"Drive a Tavrin USB cheque scanner: scan cheques, read and split MICR lines, show the\n"
                 "scanner's information, follow its arrival and removal.",
                 "tavrin-scan"};
    // Set before the subcommands, which take it over.
    auto formatter = std::make_shared<help_formatter>();
    formatter->column_width(34);
    app.formatter(formatter);
    app.require_subcommand(1);
    app.fallthrough();
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        // An unknown subcommand otherwise shows only as a missing one.
        const auto left = failed->remaining();
        const std::string what =
            left.empty() ? std::string(e.what()) : "unknown subcommand or argument: " + left.front();
        return "tavrin-scan: " + what + " (see tavrin-scan --help)\n";
    });
    global_options g;
    add_global_options(app, g);
    const auto subcommands = add_subcommands(app);
    // Set after the subcommands, which would otherwise each inherit it: the
    // statuses are said once, in the top-level help.
    app.footer("The virtual scanner: --virtual, or TAVRIN_VIRTUAL_SCANNER=builtin|SCENARIO in the environment.\n\n" +
               exit_status_help());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? code(exit_status::ok) : code(exit_status::usage);
    }

    out = report(g.json ? report::style::json : g.quiet ? report::style::quiet : report::style::people);
    if (g.virtual_option->count() > 0) use_virtual_scanner(g.virtual_choice.empty() ? builtin : g.virtual_choice);
    interrupts::watch();
    for (const auto& s : subcommands) {
        if (!s.command->parsed()) continue;
        const exit_status status = s.run(out);
        if (status == exit_status::ok && interrupts::requested() && !s.ends_by_interrupt) {
            out.error("interrupted");
            return code(exit_status::interrupted);
        }
        return code(status);
    }
    throw tool_error(exit_status::internal, "no subcommand to run");
}

} // namespace

int main(int argc, char** argv) {
    report out(report::style::people);
    try {
        interrupts::hold();
        return run(argc, argv, out);
    } catch (const tool_error& e) {
        out.error(e.what());
        return code(e.status());
    } catch (const std::exception& e) {
        out.error(std::string("internal error: ") + e.what());
        return code(exit_status::internal);
    } catch (...) {
        out.error("internal error");
        return code(exit_status::internal);
    }
}
