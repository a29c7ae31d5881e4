// The test client inside the guest: drives the library through its public
// interface alone, on a scanner that the kernel's USB stack brings in from
// the FunctionFS gadget, and checks every answer against the scenario the
// gadget serves.
//
//   kernel-client check SCENARIO UDC_FILE UDC_NAME
//       the checks for the scenario's product; one line per check, then
//       "client 0xPPPP: N passed, M failed"
//   kernel-client measure COUNT
//       COUNT documents, each Scanner_Cmd 6 and the four image writes,
//       timed (on whatever scanner the library finds)
//
// Every wait is bounded: the library's own timeouts, and polls with a limit
// for the device-change notices and the enumeration after a replug.
#include "public_values.h"
#include "tavrin_dll.h"
#include "tiff_readback.h"

#include <nlohmann/json.hpp>
#include <tiffio.h>
extern "C" {
#include <netpbm/pbm.h>
}

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The public header's numbers and the TIFF read-back.
using namespace tavrin::testing;

constexpr int notice_wait_ms = 10000;
constexpr int enumeration_wait_ms = 20000;
constexpr int poll_step_ms = 50;

const char* const work_folder = "/tmp/kernel-client/";

int passed = 0;
int failed = 0;
std::string product_tag = "?";

bool check(const std::string& name, bool ok, const std::string& detail = "") {
    if (ok) {
        ++passed;
        std::printf("check %s %s: ok\n", product_tag.c_str(), name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s %s: %s\n", product_tag.c_str(), name.c_str(), detail.c_str());
    }
    std::fflush(stdout);
    return ok;
}

// Device-change notices reach the client's thread through a pipe, as the
// header asks: the callback only posts.
int notice_pipe[2] = {-1, -1};
extern "C" void on_device_changed(void*) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = write(notice_pipe[1], &byte, 1);
}
Tavrin_Device_Notify notify{on_device_changed, nullptr};

// Waits for at least one notice, then takes every one that came.
bool wait_notice(int ms) {
    pollfd p{notice_pipe[0], POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char bytes[64];
    do {
        [[maybe_unused]] auto ignored = read(notice_pipe[0], bytes, sizeof bytes);
    } while (poll(&p, 1, 0) == 1);
    return true;
}

bool init_within(int ms) {
    for (int waited = 0; waited <= ms; waited += poll_step_ms) {
        if (Init_Scanner(&notify) == 1) return true;
        usleep(poll_step_ms * 1000);
    }
    return false;
}

void write_udc(const std::string& file, const std::string& text) {
    std::ofstream out(file);
    out << text << "\n";
}

struct picture {
    int width = 0;
    int height = 0;
    std::vector<std::vector<bool>> black; // [row][column]
};

picture read_picture(const fs::path& file) {
    picture p;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return p;
    int cols = 0;
    int rows = 0;
    bit** bits = pbm_readpbm(f, &cols, &rows);
    std::fclose(f);
    p.width = cols;
    p.height = rows;
    p.black.assign(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(cols)));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p.black[r][c] = bits[r][c] == PBM_BLACK;
    pbm_freearray(bits, rows);
    return p;
}

// The G4 file against `columns` columns of `expected` from `first`, pixel by
// pixel; "" when they match.
std::string compare_tiff(const fs::path& file, const picture& expected, int first, int columns) {
    const tiff_page page = read_tiff(file);
    if (!page.opened) return "cannot open " + file.string();
    if (page.compression != COMPRESSION_CCITTFAX4) return "not G4";
    if (page.width != static_cast<std::uint32_t>(columns) || page.height != static_cast<std::uint32_t>(expected.height))
        return "size " + std::to_string(page.width) + "x" + std::to_string(page.height) + ", expected " +
               std::to_string(columns) + "x" + std::to_string(expected.height);
    if (page.unreadable_row) return "row " + std::to_string(*page.unreadable_row) + " unreadable";
    // MINISWHITE: a set bit is black.
    return compare_pixels(page, columns,
                          [&](std::uint32_t y, int x) {
                              return static_cast<bool>(expected.black[y][static_cast<std::size_t>(first + x)]);
                          })
        .describe();
}

struct document {
    std::string micr;
    picture front;
    picture back;
    bool never_answers = false;
};

class checks {
public:
    checks(const fs::path& scenario_file, std::string udc_file, std::string udc_name)
        : udc_file_(std::move(udc_file)), udc_name_(std::move(udc_name)) {
        std::ifstream in(scenario_file);
        scenario_ = nlohmann::json::parse(in);
        product_tag = scenario_["product"].get<std::string>();
        const fs::path folder = scenario_file.parent_path();
        for (const auto& d : scenario_["documents"]) {
            document doc;
            doc.micr = d.value("micr", "");
            doc.never_answers = d.contains("fault") && d["fault"] == "no_answer";
            if (d.contains("front")) doc.front = read_picture(folder / d["front"].get<std::string>());
            if (d.contains("back")) doc.back = read_picture(folder / d["back"].get<std::string>());
            documents_.push_back(std::move(doc));
        }
        fs::create_directories(work_folder);
    }

    void run() {
        if (!check("init", init_within(enumeration_wait_ms), "no scanner within 20 s")) return;
        queries();
        print_command();
        micr_command(next_++);
        scan_command(4, next_++);
        scan_command(6, next_++);
        scan_command(7, next_++);
        // The wait for an answer that never comes takes its full 10 s and
        // is the same on both products: only the scenario that holds such a
        // document runs it.
        if (next_ < documents_.size() && documents_[next_].never_answers) timeout();
        unplug_during_upload();
        scan_command(6, next_++); // the stack works again after the replug
    }

private:
    std::int32_t counter(int type) {
        std::int32_t value = -1;
        // Only a failed read counts as a check here; the callers check the value.
        if (Get_Scanner_Statistics(type, &value) != 1) check("statistics " + std::to_string(type) + " read", false);
        return value;
    }

    void queries() {
        char text[info_buffer_size];
        for (const auto& [key, value] : scenario_["info"].items()) {
            std::fill(std::begin(text), std::end(text), '\0');
            const bool read = Get_Scanner_Info(std::stoi(key), text) == 1;
            check("info " + key, read && value.get<std::string>() == text + info_text_offset,
                  read ? std::string("read '") + (text + info_text_offset) + "'" : "not read");
        }
        for (const auto& [key, value] : scenario_["counters"].items()) {
            const std::int32_t got = counter(std::stoi(key));
            check("statistics " + key, got == value.get<std::int32_t>(), "read " + std::to_string(got));
        }
        std::int32_t status = -1;
        check("status", Get_Scanner_Status(0, &status) == 1 && status == scenario_["status"].get<int>(),
              "read " + std::to_string(status));
        const std::int32_t por = counter(0);
        check("reset", Reset_Scanner() == 1);
        check("reset counted", counter(0) == por + 1);
    }

    void print_command() {
        const std::string text = "PAID 12/18/2026 KERNEL";
        const std::int32_t forms = counter(11);
        const std::int32_t ink = counter(9);
        Scan_Results r{};
        check("validation", Set_Validation(text.c_str()) == 1);
        check("command 1", Scanner_Cmd(1, 0, &r) == 1);
        const auto marked = std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; });
        check("command 1 printed", counter(11) == forms + 1 && counter(9) == ink + 24 * marked);
    }

    void micr_command(std::size_t doc) {
        Scan_Results r{};
        const bool ok = Scanner_Cmd(2, 0, &r) == 1;
        check("command 2", ok && r.micr_status == '0' && documents_[doc].micr == r.micr_text,
              std::string("micr '") + r.micr_text + "'");
    }

    void scan_command(int command, std::size_t doc) {
        const std::string name = "command " + std::to_string(command) + " document " + std::to_string(doc + 1);
        const document& d = documents_[doc];
        if (command == 7) Set_Validation("PAID 7");
        const std::int32_t forms = counter(11);
        Scan_Results r{};
        if (!check(name, Scanner_Cmd(command, 0, &r) == 1, "failed")) return;
        if (command != 4)
            check(name + " micr", r.micr_status == '0' && d.micr == r.micr_text,
                  std::string("micr '") + r.micr_text + "'");
        if (command == 7) check(name + " printed", counter(11) == forms + 1);
        check(name + " columns", r.scan_columns == d.front.width && r.image_columns == d.front.width,
              std::to_string(r.scan_columns) + " columns");
        const scan_fmt format{g4_file, both_sides};
        Set_Image_Data_Format(&format);
        const std::string number = std::to_string(100000 + doc + 1).substr(1) + std::to_string(command);
        check(name + " files", Write_Data_Files(work_folder, "K", number.c_str(), "A", "B") == 0);
        const int fetched = fetched_columns(d.front.width);
        // The front's first scanned column is its left edge, the back is
        // scanned from its right edge.
        const std::string front = compare_tiff(fs::path(work_folder) / ("K" + number + "A.tif"), d.front, 0, fetched);
        check(name + " front pixels", front.empty(), front);
        const std::string back =
            compare_tiff(fs::path(work_folder) / ("K" + number + "B.tif"), d.back, d.back.width - fetched, fetched);
        check(name + " back pixels", back.empty(), back);
    }

    // The scenario's document that never answers: the MICR read ends at its
    // own timeout with a failure, and the next document reads again.
    void timeout() {
        Scan_Results r{};
        const auto start = clock_type::now();
        const bool ok = Scanner_Cmd(2, 0, &r) == 1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
        check("timeout reported", !ok, "command 2 succeeded");
        std::printf("guest: %s timeout after %lld ms\n", product_tag.c_str(), static_cast<long long>(ms));
        ++next_;
    }

    void unplug_during_upload() {
        wait_notice(0); // nothing pending from before
        Scan_Results r{};
        check("unplug during upload reported", Scanner_Cmd(4, 0, &r) == 0, "command 4 succeeded");
        ++next_;
        check("notice on unplug", wait_notice(notice_wait_ms), "no notice within 10 s");
        check("offline after unplug", Get_Scanner_Power_State() == 2);
        write_udc(udc_file_, udc_name_);
        check("notice on replug", wait_notice(notice_wait_ms), "no notice within 10 s");
        // The arrival can come before the kernel has configured the device;
        // it is online within a bounded poll.
        bool online = false;
        for (int waited = 0; !online && waited <= enumeration_wait_ms; waited += poll_step_ms) {
            online = Get_Scanner_Power_State() == 1;
            if (!online) usleep(poll_step_ms * 1000);
        }
        check("online after replug", online, "not online within 20 s");
        check("init after replug", Init_Scanner(&notify) == 1);
    }

    nlohmann::json scenario_;
    std::vector<document> documents_;
    std::size_t next_ = 0;
    std::string udc_file_;
    std::string udc_name_;
};

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int measure(int count, const std::string& label) {
    if (!init_within(enumeration_wait_ms)) {
        std::printf("measure %s: no scanner\n", label.c_str());
        return 1;
    }
    fs::create_directories(work_folder);
    std::vector<double> command_ms;
    std::vector<double> writes_ms;
    for (int i = 0; i < count; ++i) {
        Scan_Results r{};
        auto start = clock_type::now();
        if (Scanner_Cmd(6, 0, &r) != 1) {
            std::printf("measure %s: command 6 failed\n", label.c_str());
            return 1;
        }
        command_ms.push_back(ms_since(start));
        start = clock_type::now();
        for (std::int32_t type : {raw_file, bmp_file, tiff_file, g4_file}) {
            const scan_fmt format{type, both_sides};
            Set_Image_Data_Format(&format);
            if (Write_Data_Files(work_folder, "M", "000001", "A", "B") != 0) {
                std::printf("measure %s: files of type %d failed\n", label.c_str(), type);
                return 1;
            }
        }
        writes_ms.push_back(ms_since(start));
    }
    std::printf("measure %s: %d documents, Scanner_Cmd 6 median %.1f ms, four writes median %.1f ms\n", label.c_str(),
                count, median(command_ms), median(writes_ms));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pm_init(argv[0], 0);
    if (pipe(notice_pipe) != 0) return 1;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "measure" && argc == 4) return measure(std::atoi(argv[2]), argv[3]);
    if (mode != "check" || argc != 5) {
        std::fprintf(stderr, "usage: %s check SCENARIO UDC_FILE UDC_NAME | measure COUNT LABEL\n", argv[0]);
        return 2;
    }
    try {
        checks c(argv[2], argv[3], argv[4]);
        c.run();
    } catch (const std::exception& e) {
        check("scenario", false, e.what());
    }
    std::printf("client %s: %d passed, %d failed\n", product_tag.c_str(), passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
