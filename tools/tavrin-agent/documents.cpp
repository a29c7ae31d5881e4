#include "documents.h"

#include "png_image.h"

#include "tavrin_dll.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin_agent {

namespace fs = std::filesystem;

namespace {

constexpr const char* file_prefix = "D";

fs::path private_parent() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = std::getenv(name);
        std::error_code ec;
        if (v != nullptr && *v == '/' && fs::is_directory(v, ec)) return v;
    }
    return "/tmp";
}

constexpr std::string_view folder_prefix = "tavrin-agent-";

// The folders of agents that ended without their cleanup (killed, or the
// machine lost power with a disk-backed parent): named after a process
// that is gone and owned by this user, they hold nobody's documents.
void remove_stale_folders(const fs::path& parent) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(folder_prefix)) continue;
        const std::string rest = name.substr(folder_prefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        const std::string pid_text = rest.substr(0, dash);
        if (!std::all_of(pid_text.begin(), pid_text.end(), ::isdigit) || pid_text.size() > 9) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        fs::remove_all(entry.path(), ec);
    }
}

} // namespace

document_store::document_store() {
    const fs::path parent = private_parent();
    remove_stale_folders(parent);
    std::string pattern = (parent / (std::string(folder_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a private folder for the documents (" + pattern +
                                 "): " + std::strerror(errno));
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0700); // mkdtemp's mode already, whatever the umask; said again for clarity
    output_ = std::make_unique<tavrin_scan::output_folder>(folder_, file_prefix, false);
}

document_store::~document_store() {
    output_.reset(); // its own work folder first
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::pair<std::string, std::vector<document_file>>
document_store::write_held_document(const std::vector<std::string>& formats, int columns,
                                    const std::function<void(const std::string&, const std::string&)>& with_g4) {
    auto document = output_->write_document({tavrin_scan::image_format::g4}, TAVRIN_SIDES_BOTH, columns);
    const std::string number = document.number;
    const auto& written = document.files;
    const bool keep_tif = std::find(formats.begin(), formats.end(), "g4") != formats.end();
    const bool make_png = std::find(formats.begin(), formats.end(), "png") != formats.end();
    std::vector<document_file> files;
    try {
        if (with_g4) {
            std::string front, back;
            for (const auto& w : written) (w.side == 1 ? front : back) = w.path;
            with_g4(front, back);
        }
        for (const auto& w : written) {
            const std::string side = w.side == 1 ? "front" : "back";
            if (make_png) {
                document_file png;
                png.side = side;
                png.extension = "png";
                png.path = fs::path(w.path).replace_extension(".png");
                const auto facts = write_png_from_tiff(w.path, png.path.string());
                png.width = facts.width;
                png.height = facts.height;
                png.bytes = fs::file_size(png.path);
                files.push_back(png);
            }
            if (keep_tif)
                files.push_back(document_file{side, "tif", w.path, w.bytes, w.width, w.height});
            else
                fs::remove(w.path);
        }
    } catch (...) {
        std::error_code ec;
        for (const auto& w : written) fs::remove(w.path, ec);
        for (const auto& f : files) fs::remove(f.path, ec);
        throw;
    }
    return {number, files};
}

void document_store::add(document d) {
    std::lock_guard lock(mutex_);
    const std::string id = d.id;
    documents_[id] = std::move(d);
}

std::optional<document_file> document_store::file(const std::string& id, const std::string& side,
                                                  const std::string& extension) const {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(id);
    if (it == documents_.end()) return std::nullopt;
    for (const auto& f : it->second.files)
        if (f.side == side && f.extension == extension) return f;
    return std::nullopt;
}

std::optional<nlohmann::ordered_json> document_store::record(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(id);
    if (it == documents_.end()) return std::nullopt;
    return *it->second.record;
}

std::vector<nlohmann::ordered_json> document_store::records() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [id, d] : documents_) out.push_back(*d.record);
    return out;
}

bool document_store::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(id);
    if (it == documents_.end()) return false;
    std::error_code ec;
    for (const auto& f : it->second.files) fs::remove(f.path, ec);
    documents_.erase(it);
    return true;
}

int document_store::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(documents_.size());
}

} // namespace tavrin_agent
