// The cash letter library: building a file of one bundle of cheques, and
// checking it, in bytes per second. Each cheque carries images of the demo
// cheque's G4 sizes (about 3.6 and 1.8 KB).
#include "reader.h"
#include "writer.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace tavrin::x9;

// A little-endian one-strip G4 TIFF of `size` bytes (its strip is filler).
std::vector<std::uint8_t> tiff(std::size_t size) {
    constexpr std::size_t head = 8 + 2 + 6 * 12 + 4;
    std::vector<std::uint8_t> b(size, 0x5A);
    const std::uint8_t header[10] = {'I', 'I', 42, 0, 8, 0, 0, 0, 6, 0};
    std::memcpy(b.data(), header, sizeof header);
    const std::uint32_t tags[6][2] = {{256, 1232}, {257, 792}, {259, 4},
                                      {273, head}, {278, 792}, {279, static_cast<std::uint32_t>(size - head)}};
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* e = b.data() + 10 + i * 12;
        std::memset(e, 0, 12);
        e[0] = static_cast<std::uint8_t>(tags[i][0]);
        e[1] = static_cast<std::uint8_t>(tags[i][0] >> 8);
        e[2] = 4;
        e[4] = 1;
        for (int k = 0; k < 4; ++k) e[8 + k] = static_cast<std::uint8_t>(tags[i][1] >> (8 * k));
    }
    std::memset(b.data() + 10 + 6 * 12, 0, 4);
    return b;
}

profile bench_profile(encoding enc) {
    std::string error;
    auto p = parse_profile(R"({"destination_routing": "987654320", "destination_name": "CLEARING BANK",
        "origin_routing": "123456780", "origin_name": "EXAMPLE BANK", "business_date": "20240315",
        "creation_date": "20240315", "creation_time": "1430"})",
                           0, error);
    p->enc = enc;
    return *p;
}

std::vector<item_data> cheques(std::size_t n) {
    const auto front = tiff(3578), back = tiff(1774);
    std::vector<item_data> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        items[i].routing = "021000021";
        items[i].on_us = "12345678/";
        items[i].aux_on_us = std::to_string(1000 + i);
        items[i].amount = 100 + i;
        items[i].micr_valid = 1;
        items[i].front = front;
        items[i].back = back;
    }
    return items;
}

void BuildFile(benchmark::State& state) {
    const auto p = bench_profile(state.range(1) ? encoding::ebcdic : encoding::ascii);
    const auto items = cheques(static_cast<std::size_t>(state.range(0)));
    std::string error;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto file = build_file(p, items, error);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BuildFile)->ArgNames({"items", "ebcdic"})->Args({300, 1})->Args({300, 0});

void CheckFile(benchmark::State& state) {
    std::string error;
    const auto file =
        build_file(bench_profile(encoding::ebcdic), cheques(static_cast<std::size_t>(state.range(0))), error);
    for (auto _ : state) {
        auto result = check_bytes(file);
        if (result.summary.errors != 0) state.SkipWithError("the file has errors");
        benchmark::DoNotOptimize(result.items.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(file.size() * state.iterations()));
}
BENCHMARK(CheckFile)->ArgName("items")->Arg(300);

} // namespace

BENCHMARK_MAIN();
