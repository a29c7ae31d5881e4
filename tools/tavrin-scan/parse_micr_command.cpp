// parse-micr: MICR lines split offline, from the arguments or standard input.
#include "interrupts.h"
#include "micr_fields.h"
#include "subcommand.h"

#include <iostream>
#include <memory>

namespace tavrin_scan {

namespace {

exit_status run_parse_micr(report& out, const std::vector<std::string>& arguments) {
    std::vector<std::string> lines = arguments;
    const bool from_input = lines.empty();
    if (from_input) {
        interrupts::end_at_first();
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        if (std::cin.bad()) throw tool_error(exit_status::file, "cannot read standard input");
    }
    exit_status result = exit_status::ok;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto fields = split_micr_line(lines[i]);
        out.object({{"type", "parse"}, {"input", lines[i]}, {"micr", micr_json('0', fields)}});
        if (!fields) {
            out.error((from_input ? "line " : "argument ") + std::to_string(i + 1) +
                      ": not split (longer than 79 characters, or refused by the library)");
            result = exit_status::misread;
            continue;
        }
        out.text((first ? "" : "\n") + micr_table(*fields));
        first = false;
    }
    return result;
}

} // namespace

subcommand add_parse_micr(CLI::App& app) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto* command = app.add_subcommand("parse-micr", "Split MICR lines into their fields (no scanner needed)");
    command->add_option("LINE", *lines, "MICR lines, symbols as letters A-D; none: one per line of standard input");
    return {command, [lines](report& out) { return run_parse_micr(out, *lines); }};
}

} // namespace tavrin_scan
