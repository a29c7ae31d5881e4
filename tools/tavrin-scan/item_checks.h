// The item checks for tavrin-scan: the image tests of a document's sides,
// its routing verdict and its duplicates among earlier documents, as JSON
// and as lines for people; the limits and the history they use.
#pragma once

#include "image_set.h"
#include "micr_fields.h"
#include "tavrin_checks.h"
#include "tavrin_x9.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_scan {

// The limits in force: the defaults, or those of a limits file over them.
// Throws tool_error (usage) naming the file and what is wrong with it.
class check_limits {
public:
    explicit check_limits(const std::string& file);
    const Tavrin_Limits* get() const { return limits_.get(); }
    std::string json() const;

private:
    struct free_limits {
        void operator()(Tavrin_Limits* l) const { Tavrin_Limits_Free(l); }
    };
    std::unique_ptr<Tavrin_Limits, free_limits> limits_;
};

// A bitonal TIFF file read for the checks. Throws tool_error (file).
class side_image {
public:
    explicit side_image(const std::string& path);
    Tavrin_Side side() const;

private:
    struct free_image {
        void operator()(Tavrin_Image* i) const { Tavrin_Image_Free(i); }
    };
    std::unique_ptr<Tavrin_Image, free_image> image_;
};

// One side's test results as the JSON "checks" shows them, and a line for
// each failed test ("front too_light: 0.004 below the minimum 0.009").
nlohmann::ordered_json side_checks_json(const Tavrin_Side_Checks& c);
std::vector<std::string> failed_tests(const char* side, const Tavrin_Side_Checks& c);
// The side's image view analysis record (type 54) codes, 0, 1 or 2, by the
// names of the X9 library's record members, and its user field.
nlohmann::ordered_json record54_json(const Tavrin_Side_Checks& c);

// Record 54 for the X9 writer: from a side's results, or from the JSON of
// record54_json (a member left out is 0); nullopt with `why` naming the
// member that is not 0, 1 or 2, or a user field that is not text of at most
// 20 characters.
Tavrin_X9_Image_Analysis x9_analysis_of(const Tavrin_Side_Checks& c);
std::optional<Tavrin_X9_Image_Analysis> x9_analysis_from_json(const nlohmann::ordered_json& j, std::string& why);

// Both sides' record 54 from their TIFF files, the item checks run on them
// under `limits`. Throws tool_error (file) when a file cannot be read.
std::pair<Tavrin_X9_Image_Analysis, Tavrin_X9_Image_Analysis>
x9_analyses_of_files(const check_limits& limits, const std::string& front, const std::string& back);

// An earlier document: its name, duplicate key and sides' fingerprints.
struct earlier_document {
    std::string name;
    std::string key;
    std::optional<Tavrin_Fingerprint> front;
    std::optional<Tavrin_Fingerprint> back;
};

// Earlier documents from a folder of TIFF files (PREFIX+NUMBER+A/B.tif and
// any NAME.tif) or from a manifest: the JSON Lines of `scan --checks --json`.
// Throws tool_error (usage) for a manifest line that is not JSON.
std::vector<earlier_document> read_history(const std::string& folder_or_manifest);

// NOLINTNEXTLINE(bugprone-exception-escape): json's noexcept moves are taken as throwing through its invariant check
struct document_checks {
    nlohmann::ordered_json json;       // the document's "checks"
    std::vector<std::string> failures; // a line each
    bool failed() const { return !failures.empty(); }
};

class item_checker {
public:
    // `history`: empty, or a folder or manifest of earlier documents.
    item_checker(const std::string& limits_file, const std::string& history);

    // Checks the document the library holds, written as `files`: its TIFF
    // files when there are, otherwise a G4 copy written for the checks into
    // a private temporary folder and removed.
    document_checks check(const std::string& name, const std::vector<written_file>& files, int sides,
                          const std::optional<micr_fields>& micr);

private:
    check_limits limits_;
    std::vector<earlier_document> earlier_;
};

} // namespace tavrin_scan
