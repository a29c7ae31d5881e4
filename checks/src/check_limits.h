// The limits the image tests are held to, their defaults and the JSON
// limits file.
#pragma once

#include <optional>
#include <string>

namespace tavrin::checks {

// A limit per side where the two sides differ; nullopt turns a test off.
struct side_pair {
    std::optional<double> front;
    std::optional<double> back;
    std::optional<double> of(int which) const { return which == 0 ? front : back; }
};
// A limit per extent: along the document (width) and across it (height).
struct extent_pair {
    std::optional<double> width;
    std::optional<double> height;
};

// Defaults: the defect metrics of the Financial Services Technology
// Consortium's Image Quality & Usability Assurance project (Phase 1, "Image
// Defect Metrics", 2004), the test set X9.100-180 carried into the image
// view analysis record, with its suggested sizes for a personal or business
// cheque at 200 dpi. Sizes follow the cheque sizes of X9.100-160 (6 to 8.75
// inches long, 2.75 to 3.67 inches high) with room for the measurement. A
// receiving bank's own IQA document overrides them through a limits file.
struct limits {
    extent_pair undersize{5.5, 2.5};      // inches, minimum
    extent_pair oversize{9.0, 4.25};      // inches, maximum
    side_pair too_light{0.009, 0.002};    // black-pixel ratio, minimum (a back is often bare)
    side_pair too_dark{0.45, 0.40};       // black-pixel ratio, maximum
    std::optional<double> streaks{0.01};  // inches of rows black across the document, maximum
    std::optional<double> skew{3.0};      // degrees, maximum
    std::optional<double> piggyback{0.1}; // inches of step in the top or bottom edge, maximum
    // Background beyond the document, inches: along the travel (before and
    // after the document) and across it (above and below; a sensor taller
    // than the cheque always leaves some).
    extent_pair framing{0.25, 1.5};
    std::optional<double> spot_noise{60.0}; // specks of at most 0.01 inch per square inch (about 1000 a cheque)
    std::optional<double> front_rear_mismatch{0.25};    // inches, maximum
    side_pair below_min_compressed{1500.0, 800.0};      // G4 file bytes, minimum
    side_pair above_max_compressed{100000.0, 100000.0}; // G4 file bytes, maximum
    std::optional<double> folded_corners{0.25};         // inches: side of the largest missing square
    int duplicate_distance = 24;                        // bits of 512
};

// Applies the members of `json` over `l`; false with `why` ("member:
// problem") and `l` unchanged when the text is not a valid limits file.
bool parse_limits(const std::string& json, limits& l, std::string& why);
std::string limits_json(const limits& l);

} // namespace tavrin::checks
