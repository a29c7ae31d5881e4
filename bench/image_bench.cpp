// Image output speed: turning one side upright with each kernel next to a
// plain copy of the same bytes, and the four file passes of one document next
// to libtiff's G4 encoding alone of the same two pictures.
#include "demo_side.h"
#include "image/image_files.h"
#include "image/image_state.h"
#include "image/rotation.h"
#include "image/tiff_writer.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

using namespace tavrin::image;
using bytes = std::vector<std::uint8_t>;

using tavrin::bench::cheque_side;

void Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * column_bytes;
    const bytes from(size, 0x5A);
    bytes to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void Rotate(benchmark::State& state) {
    const auto kernel = static_cast<simd_level>(state.range(0));
    const auto side = static_cast<tavrin::image::side>(state.range(1));
    const int columns = static_cast<int>(state.range(2));
    if (!simd_available(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const bytes capture = cheque_side(columns, side != front_side);
    bytes upright(tavrin::geometry::capture_buffer_size);
    for (auto _ : state) {
        rotate_side(kernel, capture, columns, side, upright);
        benchmark::DoNotOptimize(upright.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * columns *
                            static_cast<std::int64_t>(column_bytes));
}

// On a tmpfs (/dev/shm) unless TAVRIN_BENCH_DIR names another folder, so
// that the times are the program's and not the disk's.
std::filesystem::path bench_folder() {
    const char* base = std::getenv("TAVRIN_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/image_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

// Makes each document a new capture, as a scan does: the writers keep the
// turned images of a side while its capture generation stays, so writing
// the very same capture again would measure less than a scan does. One pixel
// halfway down the last column flips (below any margin rows, so the pictures
// keep their size) and the generation moves on.
void next_capture(bytes& side, int columns) {
    side[static_cast<std::size_t>(columns - 1) * column_bytes + column_bytes / 2] ^= 1;
}

// The document the test program writes: raw, BMP, TIFF and TIFF G4 of both
// sides of a cheque-like picture.
void WholeDocument(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const auto folder = bench_folder();
    const std::string name = folder.string() + "/";
    auto image = std::make_unique<image_state>();
    bytes front = cheque_side(columns, false);
    bytes back = cheque_side(columns, true);
    std::uint64_t generation = 0;
    for (auto _ : state) {
        next_capture(front, columns);
        next_capture(back, columns);
        ++generation;
        for (const std::int32_t type : {raw_type, bmp_type, tiff_type, tiff_g4_type}) {
            image->format = {type, both_sides};
            if (write_data_files(*image, {front, back, columns, true, generation},
                                 {name.c_str(), "W", "000001", "A", "B"}) != 0) {
                state.SkipWithError("Write_Data_Files failed");
            }
        }
    }
    std::filesystem::remove_all(folder);
}

// One pass (both sides) of one file type over a new capture, as if it were
// the document's first pass, to see where the time goes.
void OnePass(benchmark::State& state) {
    const auto type = static_cast<std::int32_t>(state.range(0));
    const int columns = 1232;
    const auto folder = bench_folder();
    const std::string name = folder.string() + "/";
    auto image = std::make_unique<image_state>();
    bytes front = cheque_side(columns, false);
    bytes back = cheque_side(columns, true);
    image->format = {type, both_sides};
    for (auto _ : state) {
        next_capture(front, columns);
        next_capture(back, columns);
        if (write_data_files(*image, {front, back, columns}, {name.c_str(), "W", "000001", "A", "B"}) != 0) {
            state.SkipWithError("Write_Data_Files failed");
        }
    }
    std::filesystem::remove_all(folder);
}

// libtiff's G4 encoding alone of the same two pictures (below their margin),
// each into a file of the same folder.
void G4EncodingAlone(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    const auto folder = bench_folder();
    struct picture {
        bytes rows;
        std::uint32_t height;
    };
    std::vector<picture> pictures;
    for (const auto side : {front_side, back_side}) {
        const bytes capture = cheque_side(columns, side != front_side);
        bytes upright(tavrin::geometry::capture_buffer_size);
        rotate_side(capture, columns, side, upright);
        const int margin_end = find_margin_end(upright, columns);
        const std::size_t row_bytes = upright_row_bytes(columns);
        const auto first = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(margin_end + 1) * row_bytes);
        pictures.push_back(
            {bytes(upright.begin() + first, upright.begin() + static_cast<std::ptrdiff_t>(row_bytes * sensor_pixels)),
             static_cast<std::uint32_t>(last_row - margin_end)});
    }
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    const std::string file = (folder / "alone.tif").string();
    for (auto _ : state) {
        for (picture& p : pictures) {
            TIFF* tif = TIFFOpen(file.c_str(), "wl");
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(columns));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
            TIFFWriteEncodedStrip(tif, 0, p.rows.data(), static_cast<tmsize_t>(p.rows.size()));
            TIFFClose(tif);
        }
    }
    std::filesystem::remove_all(folder);
}

void rotation_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kernel", "side", "G"});
    for (const auto kernel : {simd_level::scalar, simd_level::sse2, simd_level::avx2}) {
        for (const auto side : {front_side, back_side}) {
            for (const int columns : {1232, 2520}) {
                b->Args({static_cast<std::int64_t>(kernel), static_cast<std::int64_t>(side), columns});
            }
        }
    }
}

} // namespace

BENCHMARK(Memcpy)->ArgName("G")->Arg(1232)->Arg(2520);
BENCHMARK(Rotate)->Apply(rotation_cases);
BENCHMARK(WholeDocument)->ArgName("G")->Arg(1232)->Unit(benchmark::kMillisecond);
BENCHMARK(OnePass)
    ->ArgName("type")
    ->Arg(raw_type)
    ->Arg(bmp_type)
    ->Arg(tiff_type)
    ->Arg(tiff_g4_type)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(G4EncodingAlone)->ArgName("G")->Arg(1232)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::AddCustomContext("build_type", TAVRIN_BUILD_TYPE);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
