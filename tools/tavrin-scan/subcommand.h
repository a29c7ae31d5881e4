// How a subcommand joins tavrin-scan: its file has one function that adds
// the subcommand and its options to the program's CLI11 app and returns the
// subcommand with its runner. The runner is called once the command line is
// parsed, with the options' values in place; it returns the exit status of
// a run that went as planned and throws tool_error for one that did not.
//
// A new subcommand: a file with its add_ function, declared below and listed
// in add_subcommands() (subcommand.cpp).
#pragma once

#include "exit_status.h"
#include "report.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace tavrin_scan {

struct subcommand {
    CLI::App* command = nullptr;
    std::function<exit_status(report&)> run;
    // A subcommand that an interrupt ends as planned (watch) returns its own
    // status; for the others, a run that an interrupt came into ends with
    // status 130 once its step is done.
    bool ends_by_interrupt = false;
};

subcommand add_info(CLI::App& app);
subcommand add_status(CLI::App& app);
subcommand add_scan(CLI::App& app);
subcommand add_micr(CLI::App& app);
subcommand add_print(CLI::App& app);
subcommand add_reset(CLI::App& app);
subcommand add_parse_micr(CLI::App& app);
subcommand add_watch(CLI::App& app);
subcommand add_x9(CLI::App& app);
subcommand add_check(CLI::App& app);

// Every subcommand, in the order --help lists them.
std::vector<subcommand> add_subcommands(CLI::App& app);

} // namespace tavrin_scan
