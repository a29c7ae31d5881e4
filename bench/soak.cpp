// Soak run: N documents (default 10,000) through the virtual scanner, each
// scanned with MICR and print, its MICR line split, and written in all four
// formats, both sides. Reports documents per second and the process's
// resident memory and open descriptors at the start, after a warm-up (which
// pages in the library's fixed buffers) and at the end, so growth per
// document shows. Not a test: nothing is asserted on the figures; any call
// that fails stops the run with exit status 1.
//
//   soak [documents]
#include "api/library_state.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"
#include "virtual/virtual_bus.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr long default_documents = 10000;
constexpr long warm_up_documents = 100;
constexpr std::array<std::int32_t, 4> file_types{TAVRIN_FILE_RAW, TAVRIN_FILE_BMP, TAVRIN_FILE_TIFF,
                                                 TAVRIN_FILE_TIFF_G4};

struct usage {
    long resident_kib = 0;
    long descriptors = 0;
};

usage measure() {
    usage u;
    long pages_total = 0, pages_resident = 0;
    std::ifstream statm("/proc/self/statm");
    if (statm >> pages_total >> pages_resident) u.resident_kib = pages_resident * (::sysconf(_SC_PAGESIZE) / 1024);
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++u.descriptors;
    --u.descriptors; // the one the listing itself holds open
    return u;
}

[[noreturn]] void stop(const char* what, long document) {
    std::fprintf(stderr, "soak: %s failed at document %ld\n", what, document + 1);
    std::exit(1);
}

void one_document(const std::string& folder, long index) {
    if (Set_Validation("12/18/2026 10:15:00") != 1) stop("Set_Validation", index);
    Scan_Results r{};
    if (Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &r) != 1) stop("Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT)", index);
    MICR_Parsed p{};
    p.micr_status = r.micr_status;
    if (Parse_MICR(r.micr_text, 0, &p) != 1) stop("Parse_MICR", index);
    for (std::int32_t type : file_types) {
        const scan_fmt format{type, TAVRIN_SIDES_BOTH};
        if (Set_Image_Data_Format(&format) != 1) stop("Set_Image_Data_Format", index);
        // The same names every time: the disk holds one document's files.
        if (Write_Data_Files(folder.c_str(), "W", "000001", "A", "B") != 0) stop("Write_Data_Files", index);
    }
}

void report(const char* when, const usage& u) {
    std::printf("%-22s %14ld %18ld\n", when, u.resident_kib, u.descriptors);
}

} // namespace

int main(int argc, char** argv) {
    long documents = default_documents;
    if (argc > 2 || (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help"))) {
        std::fprintf(stderr, "usage: %s [documents]   (default %ld)\n", argv[0], default_documents);
        return 2;
    }
    if (argc == 2) {
        const std::string_view arg = argv[1];
        auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), documents);
        if (ec != std::errc() || end != arg.data() + arg.size() || documents < 1) {
            std::fprintf(stderr, "soak: the document count must be a whole number above 0, not '%s'\n", argv[1]);
            return 2;
        }
    }

    std::string pattern = (fs::temp_directory_path() / "tavrin-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("soak: temporary folder");
        return 1;
    }
    const fs::path folder = pattern;

    // The built-in scanner (an endless feeder of demo cheques) on simulated
    // time, so the scanner's fixed pauses cost nothing and the figures are
    // the library's own.
    tavrin::virt::scenario s = tavrin::virt::builtin_scenario();
    s.simulated_time = true;
    auto bus = std::make_shared<tavrin::virt::virtual_bus>(true);
    bus->set_devices(tavrin::usb::interface_class::primary,
                     {tavrin::virt::scanner_device(std::make_shared<tavrin::virt::scanner_model>(s))});
    tavrin::api::install_backend(bus);
    if (Init_Scanner(nullptr) != 1) stop("Init_Scanner", -1);

    std::printf("%ld documents: scan with MICR and print, MICR split, raw, BMP, TIFF and TIFF G4 of both sides\n",
                documents);
    std::printf("%-22s %14s %18s\n", "", "resident KiB", "open descriptors");
    const usage at_start = measure();
    report("start", at_start);

    using clock = std::chrono::steady_clock;
    const std::string name_folder = (folder / "").string();
    const auto started = clock::now();
    auto warmed = started;
    usage after_warm_up{};
    long i = 0;
    for (; i < documents; ++i) {
        one_document(name_folder, i);
        if (i + 1 == warm_up_documents && documents > warm_up_documents) {
            warmed = clock::now();
            after_warm_up = measure();
            report(("after " + std::to_string(warm_up_documents) + " documents").c_str(), after_warm_up);
        }
    }
    const auto ended = clock::now();
    const usage at_end = measure();
    report("end", at_end);

    auto rate = [](long n, clock::duration d) {
        return static_cast<double>(n) / std::chrono::duration<double>(d).count();
    };
    std::printf("documents per second: %.1f overall", rate(documents, ended - started));
    if (documents > warm_up_documents)
        std::printf(", %.1f after the warm-up; growth after the warm-up: %ld KiB, %ld descriptors",
                    rate(documents - warm_up_documents, ended - warmed),
                    at_end.resident_kib - after_warm_up.resident_kib, at_end.descriptors - after_warm_up.descriptors);
    std::printf("\n");

    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
