// A scenario file is taken in two steps: reading and checking (the file's
// JSON text becomes a scenario_description, every member checked, no picture
// read; scenario_reading.cpp), then building (the description becomes the
// scenario the model runs, its pictures loaded; scenario_building.cpp).
// The format: README, "Scenario file".
#pragma once

#include "virtual/scenario.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::virt {

// What was wrong with a scenario: the member as a path such as
// "documents[2].front" (empty for the file as a whole), the problem, and the
// byte offset in the file where it lies when the step that refused knows it
// (otherwise the member's place in the file is looked up).
struct scenario_refusal {
    std::string member;
    std::string problem;
    std::optional<std::size_t> offset;
};

// A document as the file gives it, pictures by name.
struct document_description {
    std::string micr_status = "0";
    std::optional<std::string> micr; // absent: the demo cheque's
    // As written in the file; both absent: the demo cheque's pictures.
    std::optional<std::filesystem::path> front, back;
    scan_answer_fault scan_fault = scan_answer_fault::none;
    fault_request fault;
};

struct scenario_description {
    // Every member but the documents, over the built-in values; its feeder
    // is left empty.
    scenario settings;
    // Absent: demo cheques without end.
    std::optional<std::vector<document_description>> documents;
};

// The built-in scanner's members without its feeder.
scenario builtin_settings();

// The file's text; nullopt when it cannot be read or is larger than any
// scenario.
std::optional<std::string> read_scenario_text(const std::filesystem::path& file, scenario_refusal& why);

// Checks the text (no NUL byte, its syntax, numbers and nesting) and then
// member by member; reads no picture.
std::optional<scenario_description> read_description(const std::string& text, scenario_refusal& why);

// The scenario the description gives: pictures read from their files
// (relative to `file`'s folder), one copy of each file and one blank side
// of each width, within `limits`.
std::optional<scenario> build_scenario(scenario_description description, const std::filesystem::path& file,
                                       const scenario_limits& limits, scenario_refusal& why);

// "file:line:column: member: problem", leaving out what is not known. A
// member the file does not show is placed where its nearest enclosing one
// stands. `text` is null when the file could not be read.
std::string describe_refusal(const std::filesystem::path& file, const std::string* text, const scenario_refusal& why);

} // namespace tavrin::virt
