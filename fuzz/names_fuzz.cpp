// libFuzzer target for the name arguments of Write_Data_Files: any bytes as
// the folder, prefix, number and suffixes (some of them null), any format.
// One demo cheque is scanned first. The folder is always taken inside a
// sandbox folder and inputs whose name would climb out of it ("..") are
// skipped, so the run writes nowhere else. Checks: an invalid format writes
// nothing; files appear only under the names the parts make; a success means
// every side's file is there, a raw file holding that side's capture.
#include "commands/command_state.h"
#include "fuzz_support.h"
#include "image/image_files.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using tavrin::fuzz::check;
namespace fs = std::filesystem;
namespace virt = tavrin::virt;
namespace image = tavrin::image;

constexpr std::size_t longest_part = 300;
// The four types, and two that are not (17 is no type at all).
constexpr std::array<std::int32_t, 6> file_types{TAVRIN_FILE_RAW,     TAVRIN_FILE_BMP, TAVRIN_FILE_TIFF,
                                                 TAVRIN_FILE_TIFF_G4, TAVRIN_FILE_RAW, 17};

const fs::path& sandbox() {
    static const fs::path dir = tavrin::fuzz::scratch_dir() / "names";
    return dir;
}

// Climbs out of the folder it starts in.
bool climbs(const std::string& name) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Names may differ in spelling ("d//x", "./x") and still be one file.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool is_file(const fs::path& f) {
    std::error_code ec;
    return fs::is_regular_file(f, ec);
}

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> raw_of(const tavrin::commands::capture_buffer& capture) {
    const std::size_t size = image::raw_file_size(tavrin::api::state().commands.captured_columns);
    return {capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(size)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fs::create_directories(sandbox() / "d"); // a folder the names may go into
    auto bus = tavrin::fuzz::fresh_library();
    virt::scenario s = virt::builtin_scenario();
    s.simulated_time = true;
    // A narrow cheque keeps each write quick; its sides differ, so a file
    // holding the wrong side shows.
    virt::document d = virt::demo_cheque();
    d.front = virt::blank_picture(24, virt::sensor_rows);
    d.back = virt::blank_picture(24, virt::sensor_rows);
    d.front.bits[0] = 0x80;
    d.back.bits[1] = 0x01;
    s.feeder = std::make_shared<virt::endless_documents>(std::vector{d});
    bus->set_devices(tavrin::usb::interface_class::primary,
                     {virt::scanner_device(std::make_shared<virt::scanner_model>(s))});
    Scan_Results r{};
    check(Init_Scanner(nullptr) == 1 && Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r) == 1, "the demo cheque is scanned");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const scan_fmt format{in.PickValueInArray(file_types), in.ConsumeIntegralInRange<std::int32_t>(0, 3)};
    const auto nulls = in.ConsumeIntegral<std::uint8_t>(); // bit i: part i+1 (not the folder) is null
    std::array<std::string, 5> parts;
    for (auto& p : parts) p = in.ConsumeRandomLengthString(longest_part);
    auto part = [&](std::size_t i) { return (nulls >> (i - 1) & 1) != 0 ? nullptr : parts[i].c_str(); };
    // The parts as the library sees them: C strings, each ending at its
    // first zero byte; a null part counts as empty in the names that may
    // appear.
    std::array<std::string, 5> given;
    for (std::size_t i = 0; i < given.size(); ++i) given[i] = i > 0 && part(i) == nullptr ? "" : parts[i].c_str();
    if (climbs(given[0] + given[1] + given[2] + given[3]) || climbs(given[0] + given[1] + given[2] + given[4]))
        return 0;

    const std::string folder = (sandbox() / "").string() + parts[0];
    const std::string base = (sandbox() / "").string() + given[0] + given[1] + given[2];

    const bool valid =
        (format.file_type == 0 || format.file_type == 16 || format.file_type == 32 || format.file_type == 33) &&
        (format.sides == 1 || format.sides == 2);
    const char* extension = format.file_type == 0 ? ".raw" : format.file_type == 16 ? ".bmp" : ".tif";
    const fs::path front = base + given[3] + extension;
    const fs::path back = base + given[4] + extension;

    Set_Image_Data_Format(&format);
    const std::int32_t r = Write_Data_Files(folder.c_str(), part(1), part(2), part(3), part(4));

    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox()))
        if (!entry.is_directory()) found.insert(entry.path());
    if (!valid) {
        check(r == image::format_not_valid, "an invalid format is refused");
        check(found.empty(), "an invalid format writes nothing");
    }
    for (const auto& f : found)
        check(same_file(f, front) || (format.sides == 2 && same_file(f, back)),
              "files appear only under the names given");
    if (valid && r == image::files_written) {
        check(front.string().size() <= image::max_name_length, "a written front name fits the limit");
        check(is_file(front), "the front file is there");
        if (format.sides == 2) {
            check(back.string().size() <= image::max_name_length, "a written back name fits the limit");
            check(is_file(back), "the back file is there");
        }
        if (format.file_type == image::raw_type) {
            const auto& st = tavrin::api::state().commands;
            // With one name for both sides, the back was written last.
            const bool shared = format.sides == 2 && same_file(front, back);
            check(file_bytes(front) == raw_of(shared ? st.back_capture : st.front_capture),
                  "the front raw file holds its side");
            if (format.sides == 2)
                check(file_bytes(back) == raw_of(st.back_capture), "the back raw file holds its side");
        }
    }

    for (const auto& entry : fs::directory_iterator(sandbox())) {
        if (entry.path().filename() == "d") {
            tavrin::fuzz::empty_dir(entry.path());
        } else {
            fs::remove_all(entry.path());
        }
    }
    return 0;
}
