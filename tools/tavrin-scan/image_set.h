// The image files of scanned documents: formats, the output folder, the
// numbering that never overwrites, and writing each document so that no
// half-written file ever stands under a final name.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_scan {

enum class image_format { raw, bmp, tiff, g4 };

struct format_facts {
    image_format format;
    const char* name;       // as --formats spells it
    std::int32_t file_type; // scan_fmt file type
    const char* extension;  // the library's extension for it
};
const format_facts& facts_of(image_format f);
std::optional<image_format> format_from_name(std::string_view name);

// Formats in writing order (raw, bmp, tiff, g4), each once. Refuses tiff with
// g4: both are written as NAME.tif.
std::vector<image_format> writing_order(const std::vector<std::string>& names);

struct written_file {
    std::string path;
    image_format format;
    int side; // 1 front, 2 back
    std::uintmax_t bytes = 0;
    int width = 0; // pixels; 0 when the file could not be read back
    int height = 0;
};
nlohmann::ordered_json file_json(const written_file& f);

// Pixel size of a BMP or TIFF file as written, read back from the file.
std::optional<std::pair<int, int>> pixel_size(const std::string& path, image_format format);

class output_folder {
public:
    // Creates the folder when missing and checks that files can be made in it.
    // Throws tool_error (file) naming the folder and the reason.
    output_folder(std::filesystem::path folder, std::string prefix, bool overwrite);

    // The next document number, six digits: past every number already used
    // under the prefix (from 000001 with overwrite).
    std::string next_number();

    // Writes the document now held by the library in each format and side
    // count, as NAME+NUMBER+A/B+extension. Each file is written under a hidden
    // temporary name and renamed only once every file of the document is done.
    // Throws tool_error (file) on any failure; no temporary file survives it.
    std::vector<written_file> write_document(const std::string& number, const std::vector<image_format>& formats,
                                             int sides, int captured_columns);

    const std::filesystem::path& folder() const { return folder_; }

    // Highest number used by files named PREFIX+digits+A/B+.raw/.bmp/.tif in
    // `names`, 0 when none.
    static long highest_number(const std::vector<std::string>& names, std::string_view prefix);

private:
    std::string final_name(const std::string& number, int side, image_format f) const;
    bool number_in_use(const std::string& number) const;

    std::filesystem::path folder_;
    std::string folder_text_; // with a trailing slash, as the library joins names
    std::string prefix_;
    std::string temp_prefix_;
    bool overwrite_;
    long next_ = 1;
};

} // namespace tavrin_scan
