// TIFF G4 speed, each figure next to its reference in the same run:
// - our T.6 encoder against libtiff's on the same strip (the demo cheque,
//   dense synthetic text, dense rendered text, 50% noise; G = 1232 and 2520;
//   a side's 792 rows below the margin), each coding into memory it already
//   has;
// - a whole document (raw, BMP, TIFF and TIFF G4 of both sides, as
//   Write_Data_Files writes them) against the floor: the same 8 files'
//   bytes copied and the files created, written and closed with plain
//   write(2), on /dev/shm and on the disk this program is on; and the same
//   document with libtiff's encoder (TAVRIN_G4_ENCODER=libtiff);
// - the heap allocations a document makes: operator new (our code) and
//   malloc (ours and libtiff's), counted by this program's own allocators.
// After the table, the ratio of each pair is printed.
#include "demo_side.h"
#include "image/image_files.h"
#include "image/image_state.h"
#include "image/rotation.h"
#include "image/t6_encoder.h"
#include "rendered_text.h"
#include "t6_pictures.h"
#include "t6_reference.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// --- Counting allocators (this program only) ---

namespace {
std::atomic<std::uint64_t> new_calls{0};
std::atomic<std::uint64_t> malloc_calls{0};
} // namespace

extern "C" {
// glibc's own names for its allocator: reserved, and meant to be called so.
// NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
// NOLINTEND(bugprone-reserved-identifier)

// glibc's own allocator underneath, so free() needs no replacement.
void* malloc(std::size_t size) {
    malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

void* operator new(std::size_t size) {
    new_calls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tavrin::image;
using t6_pictures::kind;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t side_rows = 792; // the demo cheque's rows below its band

// --- Encoders on one strip ---

void encode_with_libtiff(benchmark::State& state, const t6_pictures::sample& s) {
    // A file in memory, open once; each iteration codes strip 0 again
    // (libtiff rewrites it in place), through the same kind of output
    // buffer the writer gives it.
    t6_reference::memory_file file;
    TIFF* tif = t6_reference::detail::open(file, "wl");
    bytes buffer(image_buffer_size);
    bytes rows = s.rows;
    if (tif == nullptr || !t6_reference::detail::describe(tif, s.width, s.height) ||
        TIFFWriteBufferSetup(tif, buffer.data(), static_cast<tmsize_t>(buffer.size())) != 1) {
        state.SkipWithError("libtiff refused the picture");
        return;
    }
    for (auto _ : state) {
        if (TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size())) < 0) {
            state.SkipWithError("libtiff failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    TIFFClose(tif);
}

void encode_with_own(benchmark::State& state, const t6_pictures::sample& s) {
    std::vector<std::uint32_t> changes(t6_changes_room(s.width));
    bytes room(t6_reference::libtiff_strip(s.picture()).size() + t6_min_room);
    const std::uint64_t new_before = new_calls.load();
    for (auto _ : state) {
        const auto left = encode_t6(s.picture(), changes, {room, nullptr, nullptr});
        if (!left) {
            state.SkipWithError("the encoder refused the picture");
            break;
        }
        benchmark::DoNotOptimize(room.data());
        benchmark::ClobberMemory();
    }
    state.counters["new_per_strip"] = benchmark::Counter(static_cast<double>(new_calls.load() - new_before) /
                                                         static_cast<double>(state.iterations()));
}

// --- Documents ---

// Capture buffers of a side whose upright picture is `s` (832 rows).
bytes capture_of(const t6_pictures::sample& s, tavrin::image::side side) {
    bytes capture(tavrin::geometry::capture_buffer_size, 0);
    for (std::uint32_t x = 0; x < s.width; ++x) {
        const std::uint32_t source = side == front_side ? x : s.width - 1 - x;
        for (int sensor = 0; sensor < sensor_pixels; ++sensor) {
            if (s.black(static_cast<std::uint32_t>(last_row - sensor), source)) {
                capture[x * column_bytes + static_cast<std::size_t>(sensor / 8)] |=
                    static_cast<std::uint8_t>(0x80U >> (sensor % 8));
            }
        }
    }
    return capture;
}

struct document_sides {
    bytes front;
    bytes back;
    int columns;
    std::uint64_t generation = 1; // of the capture, as a scan counts it
};

document_sides document_of(kind k, int columns) {
    if (k == kind::cheque) {
        return {tavrin::bench::cheque_side(columns, false), tavrin::bench::cheque_side(columns, true), columns, 1};
    }
    const auto width = static_cast<std::uint32_t>(columns);
    return {capture_of(t6_pictures::make(k, width, sensor_pixels, 11), front_side),
            capture_of(t6_pictures::make(k, width, sensor_pixels, 12), back_side), columns, 1};
}

// A new capture for every document, as in image_bench: one pixel of the
// last column flips, below any margin.
void next_capture(bytes& side, int columns) {
    side[static_cast<std::size_t>(columns - 1) * column_bytes + column_bytes / 2] ^= 1;
}

std::filesystem::path folder_on(const std::string& place) {
    std::string base = "/dev/shm";
    if (place == "disk") {
        base = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    }
    std::string pattern = base + "/g4_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

constexpr std::int32_t document_types[] = {raw_type, bmp_type, tiff_type, tiff_g4_type};

bool write_document(image_state& image, const document_sides& d, const std::string& folder) {
    for (const std::int32_t type : document_types) {
        image.format = {type, both_sides};
        if (write_data_files(image, {d.front, d.back, d.columns, true, d.generation},
                             {folder.c_str(), "W", "000001", "A", "B"}) != 0) {
            return false;
        }
    }
    return true;
}

enum class document_run { own, libtiff, floor };

void Document(benchmark::State& state, kind k, int columns, const std::string& place, document_run run) {
    const std::filesystem::path folder = folder_on(place);
    if (folder.empty()) {
        state.SkipWithError("no folder there");
        return;
    }
    const std::string prefix = folder.string() + "/";
    auto image = std::make_unique<image_state>();
    document_sides d = document_of(k, columns);
    if (run == document_run::libtiff) {
        ::setenv("TAVRIN_G4_ENCODER", "libtiff", 1);
    }
    // The floor writes what the document writes: the files and their sizes,
    // in the same order (the G4 file replaces the TIFF file of its name).
    struct file {
        std::string name;
        std::size_t size;
    };
    std::vector<file> files;
    for (const std::int32_t type : document_types) {
        image->format = {type, both_sides};
        if (write_data_files(*image, {d.front, d.back, d.columns, true, d.generation},
                             {prefix.c_str(), "W", "000001", "A", "B"}) != 0) {
            state.SkipWithError("Write_Data_Files failed");
            return;
        }
        const char* extension = type == raw_type ? ".raw" : type == bmp_type ? ".bmp" : ".tif";
        for (const char* suffix : {"A", "B"}) {
            const std::string name = prefix + "W000001" + suffix + extension;
            files.push_back({name, std::filesystem::file_size(name)});
        }
    }
    std::size_t largest = 0;
    for (const file& f : files) {
        largest = std::max(largest, f.size);
    }
    bytes source(largest, 0x5A);
    bytes staging(largest);

    const std::uint64_t new_before = new_calls.load();
    const std::uint64_t malloc_before = malloc_calls.load();
    for (auto _ : state) {
        next_capture(d.front, columns);
        next_capture(d.back, columns);
        ++d.generation;
        if (run != document_run::floor) {
            if (!write_document(*image, d, prefix)) {
                state.SkipWithError("Write_Data_Files failed");
                break;
            }
            continue;
        }
        for (const file& f : files) {
            std::memcpy(staging.data(), source.data(), f.size);
            const int fd = ::open(f.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || !write_all(fd, {staging.data(), f.size}) || ::close(fd) != 0) {
                state.SkipWithError("writing failed");
                break;
            }
        }
    }
    const auto documents = static_cast<double>(state.iterations());
    state.counters["new_per_doc"] = benchmark::Counter(static_cast<double>(new_calls.load() - new_before) / documents);
    state.counters["malloc_per_doc"] =
        benchmark::Counter(static_cast<double>(malloc_calls.load() - malloc_before) / documents);
    ::unsetenv("TAVRIN_G4_ENCODER");
    std::filesystem::remove_all(folder);
}

// --- Ratios of pairs from the same run ---

// The console table as usual; then, for each benchmark named ".../<a>" with
// a twin ".../<b>", the ratio of their times (medians when repeated).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) {
                continue;
            }
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate || medians_.count(name) == 0) {
                times_[name] = r.GetAdjustedRealTime();
            }
            if (r.run_type == Run::RT_Aggregate) {
                medians_[name] = true;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (same run; time of the first over the second):\n");
        ratios("/libtiff", "/own", "libtiff's G4 encoder / ours");
        ratios("/document", "/floor", "document / floor");
        ratios("/document_libtiff", "/floor", "document with libtiff's encoder / floor");
        ratios("/document_libtiff", "/document", "document with libtiff's encoder / with ours");
    }

private:
    void ratios(const std::string& first, const std::string& second, const char* title) {
        for (const auto& [name, time] : times_) {
            if (name.size() < first.size() || name.compare(name.size() - first.size(), first.size(), first) != 0) {
                continue;
            }
            const std::string stem = name.substr(0, name.size() - first.size());
            const auto twin = times_.find(stem + second);
            if (twin != times_.end() && twin->second > 0) {
                std::printf("  %-48s %-40s %6.2f\n", stem.c_str(), title, time / twin->second);
            }
        }
    }

    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

void register_all() {
    // The pictures of the test pictures' kinds, and a page of rendered text.
    std::vector<std::pair<std::string, std::function<t6_pictures::sample(std::uint32_t)>>> pictures;
    for (const kind k : {kind::cheque, kind::text, kind::noise}) {
        pictures.emplace_back(t6_pictures::name_of(k),
                              [k](std::uint32_t width) { return t6_pictures::make(k, width, side_rows, 7); });
    }
    pictures.emplace_back("rendered_text",
                          [](std::uint32_t width) { return tavrin::bench::rendered_text(width, side_rows); });
    for (const auto& [picture_name, make] : pictures) {
        for (const std::uint32_t width : {1232U, 2520U}) {
            const auto s = std::make_shared<t6_pictures::sample>(make(width));
            const std::string stem = "G4Encode/" + picture_name + "/G:" + std::to_string(width);
            benchmark::RegisterBenchmark((stem + "/libtiff").c_str(), [s](benchmark::State& state) {
                encode_with_libtiff(state, *s);
            })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((stem + "/own").c_str(), [s](benchmark::State& state) {
                encode_with_own(state, *s);
            })->Unit(benchmark::kMicrosecond);
        }
    }
    for (const kind k : {kind::cheque, kind::text}) {
        for (const std::string place : {"shm", "disk"}) {
            const std::string stem = "Document/" + t6_pictures::name_of(k) + "/G:1232/" + place;
            for (const auto& [what, run] :
                 {std::pair{"/floor", document_run::floor}, std::pair{"/document", document_run::own},
                  std::pair{"/document_libtiff", document_run::libtiff}}) {
                benchmark::RegisterBenchmark((stem + what).c_str(), [k, place, run = run](benchmark::State& state) {
                    Document(state, k, 1232, place, run);
                })->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("build_type", TAVRIN_BUILD_TYPE);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    register_all();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
