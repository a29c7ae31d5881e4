// libFuzzer target for scenario files with their pictures. The input is the
// scenario's JSON text, then each picture file after a line "%%" (named
// 1.pbm, 2.pbm, ... in order). The whole file is loaded as the library loads
// TAVRIN_VIRTUAL_SCANNER (on simulated time, so no input waits in real
// time); an accepted scenario is then opened, queried, and its documents are
// read, scanned and printed, each scan written in every format.
#include "commands/command_state.h"
#include "fuzz_support.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"
#include "virtual/scenario_follower.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tavrin::fuzz::check;
namespace fs = std::filesystem;
namespace virt = tavrin::virt;

constexpr std::string_view part_separator = "\n%%\n";
constexpr std::size_t max_pictures = 4;
constexpr std::array<std::int32_t, 6> command_round{TAVRIN_CMD_SCAN_MICR_PRINT, TAVRIN_CMD_SCAN,
                                                    TAVRIN_CMD_SCAN_MICR,       TAVRIN_CMD_MICR,
                                                    TAVRIN_CMD_PRINT,           TAVRIN_CMD_SCAN_MICR_PRINT};
constexpr std::array<std::int32_t, 4> file_types{TAVRIN_FILE_RAW, TAVRIN_FILE_BMP, TAVRIN_FILE_TIFF,
                                                 TAVRIN_FILE_TIFF_G4};
constexpr std::size_t info_buffer_size = TAVRIN_INFO_BUFFER_SIZE;

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "the scenario's parts are written");
}

// Writes the scenario and its pictures into `dir`; gives the scenario file.
fs::path write_parts(const fs::path& dir, std::string_view input) {
    tavrin::fuzz::empty_dir(dir);
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = input.find(part_separator);
        parts.push_back(input.substr(0, at));
        if (at == std::string_view::npos || parts.size() > max_pictures) break;
        input.remove_prefix(at + part_separator.size());
    }
    for (std::size_t i = 1; i < parts.size(); ++i) write_file(dir / (std::to_string(i) + ".pbm"), parts[i]);
    write_file(dir / "scanner.json", parts[0]);
    return dir / "scanner.json";
}

bool printable(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

void query_everything() {
    auto text = std::make_unique<char[]>(info_buffer_size);
    for (std::int32_t type = 0; type <= 15; ++type)
        if (Get_Scanner_Info(type, text.get()) == 1)
            check(std::memchr(text.get() + TAVRIN_INFO_TEXT_OFFSET, '\0', info_buffer_size - TAVRIN_INFO_TEXT_OFFSET) !=
                      nullptr,
                  "info text is terminated");
    std::int32_t value = 0;
    for (std::int32_t type : {TAVRIN_STAT_POWER_ON_RESETS, TAVRIN_STAT_INK_DOTS, TAVRIN_STAT_FORMS,
                              TAVRIN_STAT_MICR_DOCUMENTS, TAVRIN_STAT_SCANNED_DOCUMENTS})
        Get_Scanner_Statistics(type, &value);
    Get_Scanner_Status(0, &value);
}

void write_every_format(const fs::path& dir) {
    const std::string folder = (dir / "").string();
    for (std::int32_t type : file_types) {
        const scan_fmt format{type, TAVRIN_SIDES_BOTH};
        Set_Image_Data_Format(&format);
        const std::int32_t r = Write_Data_Files(folder.c_str(), "W", "000001", "A", "B");
        // A raw file can only fail on the disk; the other types may refuse
        // a picture with nothing below its margin.
        if (type == TAVRIN_FILE_RAW) check(r == 0, "the raw files of a scanned document are written");
        check(r <= 3, "Write_Data_Files gives one of its results");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path files = tavrin::fuzz::scratch_dir() / "scenario";
    static const fs::path images = tavrin::fuzz::scratch_dir() / "images";
    fs::create_directories(files);
    fs::create_directories(images);

    const fs::path file = write_parts(files, std::string_view(reinterpret_cast<const char*>(data), size));
    auto loaded = virt::load_scenario(file);
    if (!loaded) return 0;
    virt::scenario s = std::move(*loaded);
    s.simulated_time = true;

    // As the library's load follows a scenario file, but on simulated time.
    auto bus = tavrin::fuzz::fresh_library();
    bus->add_source(std::make_shared<virt::scenario_follower>(file, std::make_shared<virt::scanner_model>(s)));
    if (Init_Scanner(nullptr) != 1) {
        const bool supported =
            s.product == virt::product_with_image_endpoint || s.product == virt::product_without_image_endpoint;
        const bool opens = s.open_error == virt::open_refusal::none;
        check(!s.attached || !supported || !opens, "an attached scanner of a supported product that opens opens");
        return 0;
    }
    query_everything();
    Set_Validation("12/18/2026 10:15:00");

    // What the feeder gives, drawn alongside the scanner's own.
    const auto expected = s.feeder->copy();
    for (std::int32_t command : command_round) {
        Scan_Results r{};
        const std::int32_t result = Scanner_Cmd(command, 0, &r);
        check(std::memchr(r.micr_text, '\0', sizeof r.micr_text) != nullptr, "micr_text is terminated");
        if (command == TAVRIN_CMD_PRINT) continue;
        const virt::document_ref doc = expected->next();
        if (doc != nullptr && command != TAVRIN_CMD_SCAN && r.micr_status == tavrin::virt::good_micr_status &&
            r.micr_text[0] != '\0' && printable(doc->micr))
            check(doc->micr == r.micr_text, "a good MICR read gives the document's line");
        if (result == 1 && command != TAVRIN_CMD_MICR) write_every_format(images);
    }
    tavrin::api::reload();
    return 0;
}
