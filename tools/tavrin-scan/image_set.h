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

// Document numbers have six digits; the numbering stops at the last one
// rather than change the names' shape.
constexpr long highest_document_number = 999999;

struct written_document {
    std::string number; // six digits
    std::vector<written_file> files;
};

class output_folder {
public:
    // Creates the folder when missing and, inside it, a private folder of
    // its own (mode 0700, a name nobody can guess) where every file is
    // written before it is renamed into place: nothing another user plants
    // in a shared folder is ever opened or written through. Throws
    // tool_error (file) naming the folder and the reason.
    output_folder(std::filesystem::path folder, std::string prefix, bool overwrite);
    ~output_folder();
    output_folder(const output_folder&) = delete;
    output_folder& operator=(const output_folder&) = delete;

    // Throws tool_error (file) when no document number is left, so that no
    // cheque goes through that could not be written.
    void check_room() const;

    // Writes the document now held by the library in each format and side
    // count, as PREFIX+NUMBER+A/B+extension, under the next free number.
    // Every file is renamed into place only once all of the document are
    // done; when another program takes the number meanwhile, the document
    // moves to the next free one. Throws tool_error (file) on any failure;
    // no temporary file survives it.
    written_document write_document(const std::vector<image_format>& formats, int sides, int captured_columns);

    const std::filesystem::path& folder() const { return folder_; }
    // The private folder, for the cleanup of an abrupt end.
    const std::string& work_folder() const { return work_; }

    // Highest number used by files named PREFIX+digits+A/B+.raw/.bmp/.tif in
    // `names`, 0 when none.
    static long highest_number(const std::vector<std::string>& names, std::string_view prefix);

private:
    std::string final_name(const std::string& number, int side, image_format f) const;
    bool number_in_use(const std::string& number) const;
    std::string next_number();

    std::filesystem::path folder_;
    std::string folder_text_; // with a trailing slash, as the library joins names
    std::string prefix_;
    std::string work_;      // the private folder
    std::string work_text_; // with a trailing slash
    bool overwrite_;
    long next_ = 1;
};

// Removes the private folder and whatever is in it; false when it could not.
bool remove_work_folder(const std::string& path);

} // namespace tavrin_scan
