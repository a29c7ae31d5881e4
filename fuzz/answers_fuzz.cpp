// libFuzzer target for the device's answers: every IN transfer's outcome and
// bytes come from the input, through Init_Scanner, the queries, the document
// commands, reset, the power state and the image files of what was scanned.
// The calls are chosen by the input as well. Every output buffer is exactly
// as large as the header says, so AddressSanitizer sees any write past it.
//
// Input, read from the front: a product byte; the IN transfers of
// Init_Scanner; then steps, each an operation byte, an argument byte and the
// IN transfers the call makes. An IN transfer is a kind byte (0 times out,
// 1 fails, 2 completes with a 16-bit big-endian count of bytes that follow,
// 3 completes with a count and one byte repeated that often); once the input
// is used up, every IN transfer times out.
//
// TAVRIN_FUZZ_RECORD=<folder> makes the program write seed inputs instead:
// the virtual scanner's real answers to a few fixed sequences of calls.
#include "commands/command_state.h"
#include "fuzz_support.h"
#include "tavrin_dll.h"
#include "virtual/device_model.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using tavrin::fuzz::check;
namespace virt = tavrin::virt;
namespace commands = tavrin::commands;
using bytes = std::vector<std::uint8_t>;

constexpr std::size_t info_buffer_size = TAVRIN_INFO_BUFFER_SIZE; // what the header asks of the caller
constexpr std::array<std::int32_t, 5> document_commands{TAVRIN_CMD_PRINT, TAVRIN_CMD_MICR, TAVRIN_CMD_SCAN,
                                                        TAVRIN_CMD_SCAN_MICR, TAVRIN_CMD_SCAN_MICR_PRINT};
constexpr std::array<std::int32_t, 4> file_types{TAVRIN_FILE_RAW, TAVRIN_FILE_BMP, TAVRIN_FILE_TIFF,
                                                 TAVRIN_FILE_TIFF_G4};
constexpr int max_steps = 24;

enum transfer_kind : std::uint8_t { kind_time_out, kind_fail, kind_bytes, kind_run, kind_count };
enum operation : std::uint8_t {
    op_info,
    op_statistics,
    op_status,
    op_command,
    op_write,
    op_reset,
    op_power_state,
    op_count
};

class input {
public:
    explicit input(std::span<const std::uint8_t> data) : data_(data) {}
    bool empty() const { return pos_ >= data_.size(); }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::size_t count() { return static_cast<std::size_t>(byte()) << 8 | byte(); }
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, data_.size() - pos_);
        auto part = data_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A device that takes every command and never answers by itself: all IN
// bytes come from the fault hook.
class silent_model final : public virt::device_model {
public:
    void receive(std::uint8_t, std::span<const std::uint8_t>) override {}
    std::optional<std::size_t> send(std::uint8_t, std::span<std::uint8_t>) override { return std::nullopt; }
    void clear_pending() override {}
};

virt::transfer_fault answer_from(input& in, std::size_t requested) {
    virt::transfer_fault f;
    if (in.empty()) {
        f.kind = virt::fault_kind::time_out;
        return f;
    }
    switch (in.byte() % kind_count) {
    case kind_time_out: f.kind = virt::fault_kind::time_out; break;
    case kind_fail: f.kind = virt::fault_kind::fail; break;
    case kind_bytes: {
        f.kind = virt::fault_kind::replace;
        auto part = in.take(std::min(in.count(), requested));
        f.data.assign(part.begin(), part.end());
        break;
    }
    default: {
        f.kind = virt::fault_kind::replace;
        const std::size_t n = std::min(in.count(), requested);
        f.data.assign(n, in.byte());
        break;
    }
    }
    return f;
}

void check_scan_results(const Scan_Results& r) {
    check(std::memchr(r.micr_text, '\0', sizeof r.micr_text) != nullptr, "micr_text is terminated");
    check(r.micr_status == virt::good_micr_status || r.micr_text[0] == '\0',
          "micr_text is empty unless the read is good");
    const int columns = tavrin::api::state().commands.captured_columns;
    check(columns >= 0 && static_cast<std::size_t>(columns) * commands::column_bytes <= commands::capture_buffer_size,
          "the captured columns fit the capture buffers");
}

void write_every_format() {
    const std::string folder = (tavrin::fuzz::scratch_dir() / "").string();
    for (std::int32_t type : file_types) {
        const scan_fmt format{type, TAVRIN_SIDES_BOTH};
        check(Set_Image_Data_Format(&format) == 1, "a valid format is taken");
        check(Write_Data_Files(folder.c_str(), "W", "000001", "A", "B") <= 3,
              "Write_Data_Files gives one of its results");
    }
}

void run_step(std::uint8_t op, std::uint8_t argument) {
    switch (op % op_count) {
    case op_info: {
        auto text = std::make_unique<char[]>(info_buffer_size);
        if (Get_Scanner_Info(argument % 18 - 1, text.get()) == 1)
            check(std::memchr(text.get() + TAVRIN_INFO_TEXT_OFFSET, '\0', info_buffer_size - TAVRIN_INFO_TEXT_OFFSET) !=
                      nullptr,
                  "info text is terminated");
        break;
    }
    case op_statistics: {
        auto value = std::make_unique<std::int32_t>(0);
        Get_Scanner_Statistics(argument % 32 - 1, value.get());
        break;
    }
    case op_status: {
        auto status = std::make_unique<std::int32_t>(0);
        Get_Scanner_Status(argument % 2, status.get());
        break;
    }
    case op_command: {
        auto results = std::make_unique<Scan_Results>();
        Scanner_Cmd(document_commands[argument % document_commands.size()], 0, results.get());
        check_scan_results(*results);
        break;
    }
    case op_write: write_every_format(); break;
    case op_reset: Reset_Scanner(); break;
    default: Get_Scanner_Power_State(); break;
    }
}

virt::virtual_device device_of(std::uint16_t product, std::shared_ptr<virt::device_model> model) {
    virt::virtual_device d;
    d.vendor = tavrin::usb::scanner_vendor_id;
    d.product = product;
    d.endpoints = virt::scanner_endpoints(product);
    d.model = std::move(model);
    return d;
}

std::uint16_t product_of(std::uint8_t b) {
    return b % 2 == 0 ? virt::product_with_image_endpoint : virt::product_without_image_endpoint;
}

// Seed making: the virtual scanner answers, the transfer log becomes input.
void append_in_transfers(bytes& out, const std::vector<virt::transfer_record>& log, std::size_t from) {
    for (std::size_t i = from; i < log.size(); ++i) {
        const auto& t = log[i];
        if ((t.address & 0x80) == 0) continue;
        if (t.outcome == tavrin::usb::transfer_outcome::timed_out) {
            out.push_back(kind_time_out);
        } else if (t.outcome == tavrin::usb::transfer_outcome::failed) {
            out.push_back(kind_fail);
        } else {
            out.push_back(kind_bytes);
            out.push_back(static_cast<std::uint8_t>(t.data.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(t.data.size()));
            out.insert(out.end(), t.data.begin(), t.data.end());
        }
    }
}

bytes record(std::uint8_t product_byte, const std::vector<std::pair<operation, std::uint8_t>>& steps) {
    auto bus = tavrin::fuzz::fresh_library();
    virt::scenario s = virt::builtin_scenario();
    s.simulated_time = true;
    s.product = product_of(product_byte);
    // A narrow cheque, so that a seed with its images stays small.
    virt::document d = virt::demo_cheque();
    d.front = virt::blank_picture(12, virt::sensor_rows);
    d.back = virt::blank_picture(12, virt::sensor_rows);
    for (int row = 0; row < virt::sensor_rows; row += 3) d.front.bits[static_cast<std::size_t>(row) * 2] = 0xA5;
    s.feeder = std::make_shared<virt::endless_documents>(std::vector{d});
    bus->set_devices(tavrin::usb::interface_class::primary,
                     {device_of(s.product, std::make_shared<virt::scanner_model>(s))});
    bus->record_transfers(true);

    bytes out{product_byte};
    Init_Scanner(nullptr);
    Set_Validation("12/18/2026 10:15:00");
    append_in_transfers(out, bus->transfers(), 0);
    for (auto [op, argument] : steps) {
        const std::size_t before = bus->transfers().size();
        out.push_back(op);
        out.push_back(argument);
        run_step(op, argument);
        append_in_transfers(out, bus->transfers(), before);
    }
    tavrin::api::reload();
    return out;
}

void write_seeds(const std::filesystem::path& folder) {
    const std::vector<std::pair<operation, std::uint8_t>> queries{
        {op_info, 1}, {op_statistics, 17}, {op_status, 0}, {op_reset, 0}, {op_power_state, 0}};
    // Arguments pick from document_commands: 0 print, 1 MICR, 2 scan, 3 MICR and scan, 4 all three.
    const std::vector<std::pair<operation, std::uint8_t>> documents{{op_command, 1}, {op_command, 3}, {op_write, 0},
                                                                    {op_command, 0}, {op_command, 2}, {op_write, 0}};
    const std::vector<std::pair<operation, std::uint8_t>> everything{{op_command, 4}, {op_write, 0}};
    std::filesystem::create_directories(folder);
    int n = 0;
    for (std::uint8_t product : {std::uint8_t{0}, std::uint8_t{1}})
        for (const auto* steps : {&queries, &documents, &everything}) {
            const bytes seed = record(product, *steps);
            std::ofstream(folder / ("recorded-" + std::to_string(++n)), std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* folder = std::getenv("TAVRIN_FUZZ_RECORD")) {
        write_seeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input in({data, size});
    auto bus = tavrin::fuzz::fresh_library();
    bus->set_devices(tavrin::usb::interface_class::primary,
                     {device_of(product_of(in.byte()), std::make_shared<silent_model>())});
    bus->set_fault_hook([&in](const virt::transfer_record& t, std::size_t) {
        return (t.address & 0x80) != 0 ? answer_from(in, t.requested) : virt::transfer_fault{};
    });

    Init_Scanner(nullptr);
    Set_Validation("12/18/2026 10:15:00");
    for (int step = 0; step < max_steps && !in.empty(); ++step) {
        const std::uint8_t op = in.byte();
        run_step(op, in.byte());
    }
    // The hook reads from this call's input: no transfer may run after it.
    bus->set_fault_hook(nullptr);
    tavrin::api::reload();
    return 0;
}
