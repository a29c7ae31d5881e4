// A whole document through the public interface, next to its floor in the
// same run: Scanner_Cmd 4 on the virtual scanner (simulated time, so the
// scanner's pauses take none), then raw, BMP, TIFF and TIFF G4 of both
// sides with Set_Image_Data_Format and Write_Data_Files, as the dialog
// writes them. The floor is what no driver can avoid: both captures' bytes
// copied once, and the same 8 files created, written with their sizes and
// closed with plain write(2). A second floor, floor_renamed, writes each
// file under another name and renames it over its own, as the library does
// so that no half-written file stands under a final name: the document over
// it is the driver's own share.
//
// The feeder alternates two documents that differ by one pixel of each
// side, so nothing a pass keeps carries over to the next document. Pages:
// the demo cheque, and a page of dense rendered text on both sides.
// Files go to /dev/shm (a tmpfs) unless TAVRIN_BENCH_DIR names a folder.
// After the table, document / floor of each page is printed.
#include "api/library_state.h"
#include "protocol/geometry.h"
#include "rendered_text.h"
#include "tavrin_dll.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"
#include "virtual/virtual_bus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace virt = tavrin::virt;
using bytes = std::vector<std::uint8_t>;

constexpr std::int32_t file_types[] = {TAVRIN_FILE_RAW, TAVRIN_FILE_BMP, TAVRIN_FILE_TIFF, TAVRIN_FILE_TIFF_G4};

enum class page { cheque, text };
enum class run { document, floor, floor_renamed };

virt::picture picture_of(const tavrin::image::t6_pictures::sample& s) {
    virt::picture p;
    p.width = static_cast<int>(s.width);
    p.height = static_cast<int>(s.height);
    p.bits.assign(s.rows.size(), 0);
    std::memcpy(p.bits.data(), s.rows.data(), s.rows.size());
    return p;
}

void flip(virt::picture& p, int row, int column) {
    p.bits[static_cast<std::size_t>(row) * static_cast<std::size_t>(p.row_bytes()) +
           static_cast<std::size_t>(column / 8)] ^= static_cast<std::uint8_t>(0x80U >> (column % 8));
}

// The two documents the feeder takes in turn.
std::vector<virt::document> documents_of(page k) {
    virt::document d = virt::demo_cheque();
    if (k == page::text) {
        const auto text = picture_of(tavrin::bench::rendered_text(1232, tavrin::geometry::sensor_pixels));
        d.front = text;
        d.back = text;
    }
    virt::document other = d;
    flip(other.front, 500, 600);
    flip(other.back, 700, 100);
    return {d, other};
}

std::filesystem::path bench_folder() {
    const char* base = std::getenv("TAVRIN_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/document_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// Opens the library on a virtual scanner whose feeder alternates `documents`.
bool open_scanner(std::vector<virt::document> documents) {
    virt::scenario s = virt::builtin_scenario();
    s.feeder = std::make_shared<virt::endless_documents>(std::move(documents));
    auto bus = std::make_shared<virt::virtual_bus>(/*simulated_time=*/true);
    bus->set_devices(tavrin::usb::interface_class::primary,
                     {virt::scanner_device(std::make_shared<virt::scanner_model>(s))});
    tavrin::api::install_backend(bus);
    return Init_Scanner(nullptr) == 1;
}

bool scan_and_write(const std::string& folder) {
    Scan_Results r{};
    if (Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r) != 1) return false;
    for (const std::int32_t type : file_types) {
        const scan_fmt format{type, TAVRIN_SIDES_BOTH};
        if (Set_Image_Data_Format(&format) != 1 || Write_Data_Files(folder.c_str(), "W", "000001", "A", "B") != 0)
            return false;
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void Document(benchmark::State& state, page k, run what) {
    const std::filesystem::path folder = bench_folder();
    if (folder.empty() || !open_scanner(documents_of(k))) {
        state.SkipWithError("no folder or no scanner");
        return;
    }
    const std::string prefix = folder.string() + "/";
    // One document first: its files give the floor its names and sizes.
    if (!scan_and_write(prefix)) {
        state.SkipWithError("the document failed");
        return;
    }
    struct file {
        std::string name;
        std::size_t size;
        std::string temporary;
    };
    std::vector<file> files;
    for (const char* extension : {".raw", ".bmp", ".tif"}) {
        for (const char* side : {"A", "B"}) {
            const std::string name = prefix + "W000001" + side + extension;
            files.push_back({name, std::filesystem::file_size(name), prefix + ".floor-" + side + extension});
        }
    }
    // The TIFF and G4 files share their names: the floor writes both, in order.
    files.push_back(files[4]);
    files.push_back(files[5]);
    const std::size_t side_bytes =
        static_cast<std::size_t>(tavrin::api::state().commands.captured_columns) * tavrin::geometry::column_bytes;
    std::size_t largest = 2 * side_bytes;
    for (const file& f : files) largest = std::max(largest, f.size);
    bytes source(largest, 0x5A);
    bytes target(largest);

    for (auto _ : state) {
        if (what == run::document) {
            if (!scan_and_write(prefix)) {
                state.SkipWithError("the document failed");
                break;
            }
            continue;
        }
        std::memcpy(target.data(), source.data(), 2 * side_bytes);
        benchmark::ClobberMemory();
        for (const file& f : files) {
            const std::string& name = what == run::floor ? f.name : f.temporary;
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || !write_all(fd, source.data(), f.size) || ::close(fd) != 0 ||
                (what == run::floor_renamed && ::rename(name.c_str(), f.name.c_str()) != 0)) {
                state.SkipWithError("writing failed");
                break;
            }
        }
    }
    tavrin::api::install_backend(nullptr);
    std::filesystem::remove_all(folder);
}

// The console table; then each ".../document" over its ".../floor"
// (medians when repeated).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate || medians_.count(name) == 0) times_[name] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate) medians_[name] = true;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (same run):\n");
        const std::string first = "/document";
        for (const auto& [name, time] : times_) {
            if (name.size() < first.size() || name.compare(name.size() - first.size(), first.size(), first) != 0)
                continue;
            const std::string stem = name.substr(0, name.size() - first.size());
            for (const char* floor : {"/floor", "/floor_renamed"}) {
                const auto twin = times_.find(stem + floor);
                if (twin != times_.end() && twin->second > 0)
                    std::printf("  %-28s document / %-14s %6.2f\n", stem.c_str(), floor + 1, time / twin->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("build_type", TAVRIN_BUILD_TYPE);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const auto& [name, k] : {std::pair{"cheque", page::cheque}, std::pair{"rendered_text", page::text}}) {
        for (const auto& [suffix, what] :
             {std::pair{"/floor", run::floor}, std::pair{"/floor_renamed", run::floor_renamed},
              std::pair{"/document", run::document}}) {
            const std::string full = std::string("WholeDocument/") + name + suffix;
            benchmark::RegisterBenchmark(full.c_str(), [k = k, what = what](benchmark::State& state) {
                Document(state, k, what);
            })->Unit(benchmark::kMicrosecond);
        }
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
