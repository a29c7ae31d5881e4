#include "exit_status.h"

#include <array>
#include <string_view>

namespace tavrin_scan {

namespace {

constexpr std::array<exit_meaning, 11> meanings{{
    {exit_status::ok, "success"},
    {exit_status::internal, "internal error of tavrin-scan"},
    {exit_status::usage, "usage: bad options or arguments"},
    {exit_status::no_scanner, "no scanner found"},
    {exit_status::device, "device failure: a scanner command or library call failed"},
    {exit_status::file, "file failure: the output folder or an image file could not be written, or a file "
                        "to read (a manifest, profile, cash letter or TIFF file) could not be read"},
    {exit_status::misread, "MICR misread, or a line parse-micr could not split (images are still written)"},
    {exit_status::feeder_empty, "the feeder ran out before the documents asked for"},
    {exit_status::x9_fault, "x9: a cash letter file has an error, or x9 write refused a document (nothing written)"},
    {exit_status::checks_failed, "an item check failed: an image test, TIFF conformance, the routing verdict or a "
                                 "duplicate (check, scan --checks)"},
    {exit_status::interrupted, "interrupted (Ctrl-C or SIGTERM): a first interrupt finishes the current document "
                               "and the summary is printed; a second stops at once"},
}};

// Which status a run gives when more than one would fit.
constexpr const char* exit_status_notes =
    "A batch that misreads and also runs out ends with 7: the documents asked for are missing, which a\n"
    "script must see first; the summary counts the misreads. A failed check's 9 comes after both (a\n"
    "misread's 6 first). An error (1 to 5) wins over all of them, and an interrupt over all but an error.\n";

} // namespace

std::span<const exit_meaning> exit_meanings() { return meanings; }

std::string exit_status_help() {
    // Each meaning wrapped to the width of the rest of the help, its later
    // lines under its first.
    constexpr std::size_t width = 100;
    const std::string indent(7, ' ');
    std::string text = "Exit status:\n";
    for (const auto& m : meanings) {
        std::string line = "  " + std::to_string(code(m.status));
        line.resize(indent.size(), ' ');
        std::string_view words = m.meaning;
        while (!words.empty()) {
            const auto space = words.find(' ');
            const std::string_view word = words.substr(0, space);
            if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
                text += line + "\n";
                line = indent;
            } else if (line.size() > indent.size()) {
                line += ' ';
            }
            line += word;
            words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
        }
        text += line + "\n";
    }
    return text + "\n" + exit_status_notes;
}

} // namespace tavrin_scan
