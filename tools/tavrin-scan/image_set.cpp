#include "image_set.h"

#include "exit_status.h"
#include "interrupts.h"
#include "tavrin_dll.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavrin_scan {

namespace fs = std::filesystem;

namespace {

constexpr std::array<format_facts, 4> all_formats{{
    {image_format::raw, "raw", TAVRIN_FILE_RAW, ".raw"},
    {image_format::bmp, "bmp", TAVRIN_FILE_BMP, ".bmp"},
    {image_format::tiff, "tiff", TAVRIN_FILE_TIFF, ".tif"},
    {image_format::g4, "g4", TAVRIN_FILE_TIFF_G4, ".tif"},
}};

constexpr const char* front_suffix = "A";
constexpr const char* back_suffix = "B";
constexpr int number_digits = 6;
constexpr int column_pixels = 832; // one captured column of the sensor
// The library builds each name in a fixed room of this many characters.
constexpr std::size_t longest_library_name = 255;

std::string errno_text(int error) { return std::strerror(error); }

[[noreturn]] void fail(const std::string& message) { throw tool_error(exit_status::file, message); }

std::string format_number(long n) {
    std::string digits = std::to_string(n);
    if (digits.size() < number_digits) digits.insert(0, number_digits - digits.size(), '0');
    return digits;
}

// Renames without replacing an existing file. renameat2 refuses atomically;
// where the file system lacks it, link and unlink do the same.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// The largest file the tool writes: a raw side of the longest document the
// scanner captures, its columns of one bit per pixel.
constexpr std::uintmax_t longest_document_columns = 2520;
constexpr std::uintmax_t largest_file_bytes = longest_document_columns * (column_pixels / 8);

// Why the library could not write into `folder`, found by looking, never by
// making anything: the library's results name the side that failed but carry
// no reason.
std::string write_problem(const std::string& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0) {
        const std::uintmax_t blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        const std::uintmax_t free_bytes = blocks * space.f_frsize;
        if (free_bytes < largest_file_bytes) return "the disk is full (" + std::to_string(free_bytes) + " bytes free)";
        const std::uintmax_t inodes = ::geteuid() == 0 ? space.f_ffree : space.f_favail;
        if (inodes == 0 && space.f_files != 0) return "the disk has no free inodes";
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno_text(errno);
    return {};
}

std::string write_result_meaning(std::int32_t rc) {
    if (rc == 1) return "no scanned document held, or the image format was refused";
    if (rc == 3) return "the front file could not be created";
    if (rc == 2) return "the back file could not be created";
    if (rc < 0) return "the TIFF file could not be written";
    return "unknown result";
}

// Removes the temporary files of a document that did not complete.
struct temporary_files {
    std::vector<std::string> paths;
    ~temporary_files() {
        for (const auto& p : paths) ::unlink(p.c_str());
    }
};

std::int32_t little_word(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

const format_facts& facts_of(image_format f) {
    for (const auto& facts : all_formats)
        if (facts.format == f) return facts;
    return all_formats[0];
}

std::optional<image_format> format_from_name(std::string_view name) {
    for (const auto& facts : all_formats)
        if (name == facts.name) return facts.format;
    return std::nullopt;
}

std::vector<image_format> writing_order(const std::vector<std::string>& names) {
    std::vector<image_format> chosen;
    for (const auto& name : names) {
        auto f = format_from_name(name);
        if (!f) throw tool_error(exit_status::usage, "--formats: unknown format '" + name + "' (raw, bmp, tiff, g4)");
        chosen.push_back(*f);
    }
    if (chosen.empty()) throw tool_error(exit_status::usage, "--formats: name at least one of raw, bmp, tiff, g4");
    const auto has = [&](image_format f) { return std::find(chosen.begin(), chosen.end(), f) != chosen.end(); };
    if (has(image_format::tiff) && has(image_format::g4))
        throw tool_error(
            exit_status::usage,
            "--formats: tiff and g4 are both written as NAME.tif, one would replace the other; choose one");
    std::vector<image_format> order;
    for (const auto& facts : all_formats)
        if (has(facts.format)) order.push_back(facts.format);
    return order;
}

nlohmann::ordered_json file_json(const written_file& f) {
    return {{"path", f.path},
            {"format", facts_of(f.format).name},
            {"side", f.side == 1 ? "front" : "back"},
            {"bytes", f.bytes},
            {"width", f.width},
            {"height", f.height}};
}

std::optional<std::pair<int, int>> pixel_size(const std::string& path, image_format format) {
    if (format == image_format::bmp) {
        // Width and height are two words of the BMP information header.
        std::ifstream in(path, std::ios::binary);
        unsigned char header[26];
        if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'B' || header[1] != 'M')
            return std::nullopt;
        const std::int32_t height = little_word(header + 22);
        return std::pair{static_cast<int>(little_word(header + 18)), static_cast<int>(height < 0 ? -height : height)};
    }
    if (format == image_format::tiff || format == image_format::g4) {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (tif == nullptr) return std::nullopt;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        const bool ok =
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1;
        TIFFClose(tif);
        if (!ok) return std::nullopt;
        return std::pair{static_cast<int>(width), static_cast<int>(height)};
    }
    return std::nullopt;
}

output_folder::output_folder(fs::path folder, std::string prefix, bool overwrite)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), overwrite_(overwrite) {
    if (prefix_.find('/') != std::string::npos)
        throw tool_error(exit_status::usage, "--name: the prefix '" + prefix_ + "' must not contain '/'");
    const std::string shown = folder_.string();
    std::error_code ec;
    const auto status = fs::status(folder_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        fail("cannot use output folder " + shown + ": " + ec.message());
    if (fs::exists(status) && !fs::is_directory(status)) fail("cannot use output folder " + shown + ": not a folder");
    if (!fs::exists(status)) {
        fs::create_directories(folder_, ec);
        if (ec) fail("cannot create output folder " + shown + ": " + ec.message());
    }
    folder_text_ = shown;
    if (folder_text_.empty()) folder_text_ = ".";
    if (folder_text_.back() != '/') folder_text_ += '/';

    // Both the final names and the library's names in the private folder
    // must fit, found out now, before a cheque goes through.
    const long name_max = ::pathconf(folder_text_.c_str(), _PC_NAME_MAX);
    const std::size_t longest_name =
        prefix_.size() + number_digits + 1 + std::strlen(facts_of(image_format::raw).extension);
    if (name_max > 0 && longest_name > static_cast<std::size_t>(name_max))
        fail("--name: the prefix is too long: file names would have " + std::to_string(longest_name) +
             " characters, the folder " + shown + " takes at most " + std::to_string(name_max));
    std::string work = folder_text_ + ".tavrin-scan-XXXXXX";
    if (work.size() + 1 + number_digits + 1 + 4 > longest_library_name)
        fail("output path too long for the library (" + std::to_string(longest_library_name) +
             " characters at most): " + shown);

    // mkdtemp tries names until one is free and makes the folder 0700.
    if (::mkdtemp(work.data()) == nullptr) fail("cannot write into output folder " + shown + ": " + errno_text(errno));
    work_ = work;
    work_text_ = work_ + "/";
    interrupts::add_unfinished_folder(work_);

    if (!overwrite_) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) names.push_back(entry.path().filename().string());
        if (ec) {
            remove_work_folder(work_);
            interrupts::remove_unfinished_folder(work_);
            fail("cannot list output folder " + shown + ": " + ec.message());
        }
        next_ = highest_number(names, prefix_) + 1;
    }
}

output_folder::~output_folder() {
    remove_work_folder(work_);
    interrupts::remove_unfinished_folder(work_);
}

bool remove_work_folder(const std::string& path) {
    if (path.empty()) return true;
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

void output_folder::check_room() const {
    if (next_ > highest_document_number)
        fail("no document number is left in " + folder_.string() + ": " + prefix_ +
             format_number(highest_document_number) +
             " is taken and numbers have six digits; choose another --name or --out");
}

long output_folder::highest_number(const std::vector<std::string>& names, std::string_view prefix) {
    long highest = 0;
    for (const auto& name : names) {
        std::string_view n(name);
        if (n.substr(0, prefix.size()) != prefix) continue;
        n.remove_prefix(prefix.size());
        std::size_t digits = 0;
        while (digits < n.size() && n[digits] >= '0' && n[digits] <= '9') ++digits;
        if (digits == 0 || digits > 9) continue;
        const std::string_view rest = n.substr(digits);
        bool ours = false;
        for (const char* side : {front_suffix, back_suffix})
            for (const auto& facts : all_formats)
                if (rest == std::string(side) + facts.extension) ours = true;
        if (ours) highest = std::max(highest, std::stol(std::string(n.substr(0, digits))));
    }
    return highest;
}

std::string output_folder::final_name(const std::string& number, int side, image_format f) const {
    return folder_text_ + prefix_ + number + (side == 1 ? front_suffix : back_suffix) + facts_of(f).extension;
}

bool output_folder::number_in_use(const std::string& number) const {
    std::error_code ec;
    for (int side : {1, 2})
        for (const auto& facts : all_formats)
            if (fs::symlink_status(final_name(number, side, facts.format), ec).type() != fs::file_type::not_found)
                return true;
    return false;
}

std::string output_folder::next_number() {
    check_room();
    std::string number = format_number(next_++);
    if (!overwrite_)
        while (number_in_use(number)) {
            check_room();
            number = format_number(next_++);
        }
    return number;
}

written_document output_folder::write_document(const std::vector<image_format>& formats, int sides,
                                               int captured_columns) {
    struct pending {
        std::string temp;
        written_file file;
    };
    std::vector<pending> files;
    temporary_files cleanup;
    std::string number = next_number();
    // The library's names in the private folder: the number may still move
    // before the files are renamed into place.
    const std::string temp_number = format_number(0);
    const auto temp_name = [&](int side, const format_facts& facts) {
        return work_text_ + temp_number + (side == 1 ? front_suffix : back_suffix) + facts.extension;
    };

    for (image_format f : formats) {
        const auto& facts = facts_of(f);
        const scan_fmt request{facts.file_type, sides};
        if (Set_Image_Data_Format(&request) != 1)
            fail(std::string("Set_Image_Data_Format refused the ") + facts.name + " format");
        for (int side = 1; side <= sides; ++side) cleanup.paths.push_back(temp_name(side, facts));
        const std::int32_t rc =
            Write_Data_Files(work_text_.c_str(), "", temp_number.c_str(), front_suffix, back_suffix);
        if (rc != 0) {
            const bool back = rc == 2;
            const std::string shown = final_name(number, back ? 2 : 1, f);
            const std::string why = write_problem(work_);
            const std::string result = "Write_Data_Files returned " + std::to_string(rc);
            if (!why.empty()) fail("writing " + shown + " failed: " + why + " (" + result + ")");
            fail("writing " + shown + " failed: " + result + " (" + write_result_meaning(rc) + ")");
        }
        for (int side = 1; side <= sides; ++side) {
            pending p;
            p.temp = temp_name(side, facts);
            p.file.format = f;
            p.file.side = side;
            std::error_code ec;
            p.file.bytes = fs::file_size(p.temp, ec);
            if (ec)
                fail("writing a " + std::string(facts.name) +
                     " file failed: the library reported success but left no file");
            if (auto size = pixel_size(p.temp, f)) {
                p.file.width = size->first;
                p.file.height = size->second;
            } else if (f == image_format::raw) {
                // Raw data has no header: the captured columns of the sensor's pixels.
                p.file.width = captured_columns;
                p.file.height = column_pixels;
            }
            files.push_back(std::move(p));
        }
    }

    // Another program writing into the same folder may take the number
    // between the choice and the rename: the files already renamed go back
    // and the whole document moves on to the next free number.
    for (;; number = next_number()) {
        std::size_t renamed = 0;
        int error = 0;
        for (; renamed < files.size(); ++renamed) {
            auto& p = files[renamed];
            p.file.path = final_name(number, p.file.side, p.file.format);
            error = overwrite_ ? (std::rename(p.temp.c_str(), p.file.path.c_str()) == 0 ? 0 : errno)
                               : rename_no_replace(p.temp, p.file.path);
            if (error != 0) break;
        }
        if (error == 0) {
            written_document done{number, {}};
            for (auto& p : files) done.files.push_back(p.file);
            return done;
        }
        const std::string failed = files[renamed].file.path;
        bool back_in_place = true;
        for (std::size_t i = 0; i < renamed; ++i)
            back_in_place = rename_no_replace(files[i].file.path, files[i].temp) == 0 && back_in_place;
        if (error != EEXIST || !back_in_place) fail("cannot write " + failed + ": " + errno_text(error));
    }
}

} // namespace tavrin_scan
