#include "exit_status.h"

#include <array>

namespace tavrin_scan {

namespace {

constexpr std::array<exit_meaning, 9> meanings{{
    {exit_status::ok, "success"},
    {exit_status::internal, "internal error of tavrin-scan"},
    {exit_status::usage, "usage: bad options or arguments"},
    {exit_status::no_scanner, "no scanner found"},
    {exit_status::device, "device failure: a scanner command or library call failed"},
    {exit_status::file, "file failure: the output folder or an image file could not be written"},
    {exit_status::misread, "MICR misread, or a line parse-micr could not split (images are still written)"},
    {exit_status::feeder_empty, "the feeder ran out before the documents asked for"},
    {exit_status::interrupted, "interrupted (Ctrl-C) between documents; the summary is printed"},
}};

} // namespace

std::span<const exit_meaning> exit_meanings() { return meanings; }

std::string exit_status_help() {
    std::string text = "Exit status:\n";
    for (const auto& m : meanings) {
        std::string number = std::to_string(code(m.status));
        number.resize(5, ' ');
        text += "  " + number + m.meaning + "\n";
    }
    return text;
}

} // namespace tavrin_scan
