// The built-in virtual scanner, and a scenario file read and built.
#include "virtual/scenario.h"

#include "virtual/scenario_description.h"

namespace tavrin::virt {

namespace {

// The built-in scanner's power-on count: a scanner switched on before.
constexpr std::int32_t builtin_power_ups = 18;

} // namespace

scenario builtin_settings() {
    scenario s;
    s.info = {
        {0, "TAVRIN-V"},     {1, "TAVRIN VIRTUAL CHEQUE SCANNER"},
        {2, "FW 1.18.0"},    {3, "E13B FONT 2.1"},
        {7, "SN VS-000001"}, {9, "200 DPI"},
        {12, "MICR E13B"},   {13, "PRINTER INKJET"},
        {14, "VIRTUAL"},
    };
    s.counters = {{por_counter, builtin_power_ups},
                  {ink_dots_counter, 0},
                  {forms_counter, 0},
                  {micr_docs_counter, 0},
                  {scan_docs_counter, 0}};
    return s;
}

scenario builtin_scenario() {
    scenario s = builtin_settings();
    s.feeder = endless_documents::demo();
    return s;
}

std::optional<scenario> load_scenario(const std::filesystem::path& file, std::string* why,
                                      const scenario_limits& limits) {
    scenario_refusal problem;
    std::optional<std::string> text;
    try {
        text = read_scenario_text(file, problem);
        if (text) {
            if (auto description = read_description(*text, problem)) {
                if (auto s = build_scenario(std::move(*description), file, limits, problem)) return s;
            }
        }
    } catch (...) {
        // Out of memory, or the file system failed under the reading.
        problem = {{}, "cannot be read", std::nullopt};
    }
    if (why != nullptr) {
        try {
            *why = describe_refusal(file, text ? &*text : nullptr, problem);
        } catch (...) {
            why->clear();
        }
    }
    return std::nullopt;
}

} // namespace tavrin::virt
