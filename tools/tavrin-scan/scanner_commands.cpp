// The subcommands that run one query or one command on the scanner: info,
// status, micr, print, reset.
#include "micr_fields.h"
#include "scanner.h"
#include "subcommand.h"

#include <iomanip>
#include <memory>
#include <sstream>

namespace tavrin_scan {

namespace {

constexpr std::size_t label_width = 18;

std::string status_byte(int status) {
    std::ostringstream out;
    out << "0x" << std::hex << std::setw(2) << std::setfill('0') << status;
    return out.str();
}

// A scanner that does not answer takes a query's whole timeout for each:
// the first unanswered query ends the command.
[[noreturn]] void unanswered(const std::string& what) {
    throw tool_error(exit_status::device, "the scanner did not answer the " + what + " query; no further queries sent");
}

exit_status run_info(report& out) {
    open_scanner();
    nlohmann::ordered_json j{{"type", "info"}, {"library_version", library_version()}};
    std::ostringstream text;
    text << "  " << padded("library version", label_width) << library_version() << '\n';
    j["info"] = nlohmann::ordered_json::object();
    for (const auto& t : info_texts()) {
        const auto v = query_info(t.type);
        if (!v) unanswered(t.label);
        j["info"][t.key] = *v;
        text << "  " << padded(t.label, label_width) << *v << '\n';
    }
    j["counters"] = nlohmann::ordered_json::object();
    for (const auto& c : counters()) {
        const auto v = query_counter(c.type);
        if (!v) unanswered(c.label);
        j["counters"][c.key] = *v;
        text << "  " << padded(c.label, label_width) << *v << '\n';
    }
    const auto status = query_status();
    if (!status) unanswered("MECH STATUS");
    j["mech_status"] = *status;
    text << "  " << padded("MECH STATUS", label_width) << status_byte(*status) << '\n';
    out.object(j);
    out.text(text.str());
    return exit_status::ok;
}

exit_status run_status(report& out) {
    open_scanner();
    auto status = query_status();
    if (!status) throw tool_error(exit_status::device, "status query failed: Get_Scanner_Status(0) returned 0");
    out.object({{"type", "status"}, {"mech_status", *status}});
    out.text("mechanical status: " + status_byte(*status) + " (" + std::to_string(*status) + ")\n");
    return exit_status::ok;
}

exit_status run_micr(report& out) {
    open_scanner();
    Scan_Results r;
    const auto outcome = run_document_command(document_command::micr, r);
    if (outcome == document_outcome::feeder_empty)
        throw tool_error(exit_status::feeder_empty, "no document in the feeder");
    const auto read = micr_read::of(micr_status_char(r), micr_line(r), outcome == document_outcome::done);
    out.object({{"type", "micr"}, {"micr", read.json()}});
    out.text(read.text());
    if (read.good()) return exit_status::ok;
    out.error(read.problem());
    return exit_status::misread;
}

exit_status run_print(report& out, const std::string& text) {
    open_scanner();
    set_validation(text);
    Scan_Results r;
    run_document_command(document_command::print, r);
    out.object({{"type", "print"}, {"printed", text}});
    out.text("printed: " + without_line_end(text) + "\n");
    return exit_status::ok;
}

exit_status run_reset(report& out) {
    open_scanner();
    if (Reset_Scanner() != 1) throw tool_error(exit_status::device, "reset failed: Reset_Scanner returned 0");
    out.object({{"type", "reset"}, {"done", true}});
    out.text("reset: done\n");
    return exit_status::ok;
}

} // namespace

subcommand add_info(CLI::App& app) {
    auto* command =
        app.add_subcommand("info", "Show the scanner's information texts, counters, status and the library version");
    return {command, run_info};
}

subcommand add_status(CLI::App& app) {
    return {app.add_subcommand("status", "Show the scanner's mechanical status"), run_status};
}

subcommand add_micr(CLI::App& app) {
    return {app.add_subcommand("micr", "Read the MICR line of a document (no images) and show its fields"), run_micr};
}

subcommand add_print(CLI::App& app) {
    auto text = std::make_shared<std::string>();
    auto* command = app.add_subcommand("print", "Print TEXT on a document");
    command->add_option("TEXT", *text, "The text, at most 80 characters")->required();
    return {command, [text](report& out) { return run_print(out, *text); }};
}

subcommand add_reset(CLI::App& app) { return {app.add_subcommand("reset", "Reset the scanner"), run_reset}; }

} // namespace tavrin_scan
