// Whole processes, each next to a reference of the same run:
// - `tavrin-scan --version` against `tiffinfo -h` (a small libtiff program);
// - one `tavrin-scan --virtual SCENARIO scan -f bmp,g4` of the demo cheque
//   (simulated time, so the scanner's pauses take none) against the two
//   `tiffcrop -R 270 -c g4` processes that turn and compress the same two
//   sides from uncompressed TIFF files, as a script without the driver
//   would;
// - a batch, `tavrin-scan ... scan --count 2000 -f bmp,g4`, as documents per
//   second.
// Files go to /dev/shm (a tmpfs) unless TAVRIN_BENCH_DIR names a folder.
// Times are wall-clock (the work is in the child processes). After the
// table, the ratios are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* tool = TAVRIN_SCAN_PROGRAM;
constexpr int batch_documents = 2000;

fs::path bench_folder() {
    const char* base = std::getenv("TAVRIN_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/startup_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// Runs the program (searched on PATH) with its output thrown away; true
// when it ended with status 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder, a simulated-time scenario of demo cheques and the demo
// cheque's two sides as uncompressed TIFF files, made once.
struct setting {
    fs::path folder = bench_folder();
    std::string scenario = (folder / "scanner.json").string();
    std::string out = (folder / "out").string();
    bool ready = false;

    setting() {
        if (folder.empty()) return;
        std::ofstream(scenario) << R"({"time": "simulated"})";
        ready = run({tool, "--virtual", scenario, "-q", "scan", "-f", "tiff", "--overwrite", "--out", folder.string()});
    }
    ~setting() {
        if (!folder.empty()) fs::remove_all(folder);
    }
    std::string side(const char* s) const { return (folder / ("W000001" + std::string(s) + ".tif")).string(); }
};

const setting& shared() {
    static const setting s;
    return s;
}

void Processes(benchmark::State& state, const std::vector<std::vector<std::string>>& commands, int documents = 1) {
    if (!shared().ready) {
        state.SkipWithError("the demo cheque's files could not be made");
        return;
    }
    for (auto _ : state) {
        for (const auto& c : commands) {
            if (!run(c)) {
                state.SkipWithError(("failed: " + c[0]).c_str());
                return;
            }
        }
    }
    if (documents > 1)
        state.counters["documents_per_second"] =
            benchmark::Counter(static_cast<double>(documents), benchmark::Counter::kIsIterationInvariantRate);
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate || medians_.count(name) == 0) times_[name] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate) medians_[name] = true;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (same run):\n");
        ratio("Startup/tiffinfo_h", "Startup/tavrin_scan_version", "tiffinfo -h / tavrin-scan --version");
        ratio("Startup/two_tiffcrop_g4", "Startup/tavrin_scan_virtual_bmp_g4",
              "two tiffcrop -R 270 -c g4 / tavrin-scan --virtual scan -f bmp,g4");
    }

private:
    void ratio(const std::string& first, const std::string& second, const char* title) {
        const auto a = times_.find(first);
        const auto b = times_.find(second);
        if (a != times_.end() && b != times_.end() && b->second > 0)
            std::printf("  %-68s %6.2f\n", title, a->second / b->second);
    }
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("build_type", TAVRIN_BUILD_TYPE);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const setting& s = shared();
    const std::string count = std::to_string(batch_documents);
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> runs = {
        {"Startup/tavrin_scan_version", {{tool, "--version"}}},
        {"Startup/tiffinfo_h", {{"tiffinfo", "-h"}}},
        {"Startup/tavrin_scan_virtual_bmp_g4",
         {{tool, "--virtual", s.scenario, "-q", "scan", "-f", "bmp,g4", "--overwrite", "--out", s.out}}},
        {"Startup/two_tiffcrop_g4",
         {{"tiffcrop", "-R", "270", "-c", "g4", s.side("A"), s.out + "/crop-A.tif"},
          {"tiffcrop", "-R", "270", "-c", "g4", s.side("B"), s.out + "/crop-B.tif"}}},
    };
    for (const auto& [name, commands] : runs) {
        benchmark::RegisterBenchmark(name.c_str(),
                                     [commands = commands](benchmark::State& state) { Processes(state, commands); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Batch/tavrin_scan_count_2000_bmp_g4",
                                 [s = &s, count](benchmark::State& state) {
                                     Processes(state,
                                               {{tool, "--virtual", s->scenario, "-q", "scan", "--count", count, "-f",
                                                 "bmp,g4", "--overwrite", "--out", s->out}},
                                               batch_documents);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
