// The documents scanned since the agent started, in a private folder (0700)
// that is removed with everything in it when the agent stops.
#pragma once

#include "image_set.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_agent {

struct document_file {
    std::string side;      // "front", "back"
    std::string extension; // "png", "tif"
    std::filesystem::path path;
    std::uintmax_t bytes = 0;
    int width = 0;
    int height = 0;
};

struct document {
    std::string id; // six digits
    // As the API shows it; shared and fixed once made, so moving a document
    // never copies or throws.
    std::shared_ptr<const nlohmann::ordered_json> record;
    std::vector<document_file> files;
};

class document_store {
public:
    // Makes the private folder: tavrin-agent-PID-XXXXXX in $XDG_RUNTIME_DIR
    // (the user's own, in memory), else in $TMPDIR or /tmp, and removes the
    // folders that agents no longer running left there. Throws
    // std::runtime_error when it cannot.
    document_store();
    ~document_store(); // removes the folder and its files
    document_store(const document_store&) = delete;
    document_store& operator=(const document_store&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Writes the document the library holds now: both sides as G4 TIFF and,
    // from them, PNG; keeps the formats asked for ("png", "g4"). Called on the
    // scanner's thread. Throws tavrin_scan::tool_error or image_error.
    // `with_g4` is handed the front's and the back's G4 files while they are
    // there (for the image checks); what it throws ends the document too.
    std::pair<std::string, std::vector<document_file>>
    write_held_document(const std::vector<std::string>& formats, int columns,
                        const std::function<void(const std::string&, const std::string&)>& with_g4 = {});

    void add(document d);
    std::optional<document_file> file(const std::string& id, const std::string& side,
                                      const std::string& extension) const;
    std::optional<nlohmann::ordered_json> record(const std::string& id) const;
    std::vector<nlohmann::ordered_json> records() const;
    bool remove(const std::string& id); // false when there is no such document
    int count() const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<tavrin_scan::output_folder> output_;
    mutable std::mutex mutex_;
    std::map<std::string, document> documents_;
};

} // namespace tavrin_agent
