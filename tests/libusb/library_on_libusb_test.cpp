// The library's public functions end to end through the libusb backend:
// libusb's real enumeration, descriptor parsing and bulk transfers carry
// every exchange to an emulated scanner whose answers come from the virtual
// scanner model. These are the integration paths only; the commands, image
// files and transport have their own tests on the virtual backend.
#include "emulated_usb.h"
#include "documents.h"
#include "public_values.h"
#include "temp_folder.h"
#include "tiff_readback.h"

#include "api/library_state.h"
#include "tavrin_dll.h"
#include "backends/libusb_backend.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tavrin::test {
namespace {

// Each test drains once on real time (two 1000 ms reads) and scans one
// document with its 300 ms of pauses; a lost URB would hang libusb's wait
// for ever, and the alarm turns that into a failure.
constexpr unsigned int alarm_seconds = 8;

using tavrin::testing::both_sides;
using tavrin::testing::files_written;
using tavrin::testing::info_buffer_size;
using tavrin::testing::info_text_offset;

constexpr int picture_columns = 97;
// 97 columns are 10,088 bytes, of which 10,048 are fetched, 96 whole columns.
constexpr int fetched_columns = tavrin::testing::fetched_columns(picture_columns);
static_assert(fetched_columns == 96);

constexpr std::int32_t micr_docs_counter = virt::micr_docs_counter;
constexpr std::int32_t micr_docs_before = 70000; // more than two bytes, so byte order shows
constexpr std::uint8_t scanner_status = 0x21;
const std::string model_text = "TAVRIN E2E SCANNER";
const std::string micr_line = "C021000021C 123456789D 0042";
const std::string validation_text = "PAID 2024-05-01 10:30";

virt::scenario one_document_scenario(std::uint16_t product) {
    virt::document d;
    d.micr = micr_line;
    d.front = virt::testing::noise_picture(picture_columns, 1);
    d.back = virt::testing::noise_picture(picture_columns, 2);
    virt::scenario s = virt::testing::feeding({d}, product);
    s.info[0] = model_text;
    s.counters[micr_docs_counter] = micr_docs_before;
    s.status = scanner_status;
    return s;
}

using tavrin::testing::temp_folder;

// Compares a bitonal G4 TIFF, pixel by pixel, with `columns` columns of
// `expected` starting at `first_column`.
void expect_tiff_shows(const std::filesystem::path& file, const virt::picture& expected, int first_column,
                       int columns) {
    SCOPED_TRACE(file.filename().string());
    const tavrin::testing::tiff_page page = tavrin::testing::read_tiff(file);
    ASSERT_TRUE(page.opened);
    EXPECT_EQ(page.width, static_cast<std::uint32_t>(columns));
    EXPECT_EQ(page.height, static_cast<std::uint32_t>(expected.height));
    EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE); // a set bit is black
    ASSERT_FALSE(page.unreadable_row) << "row " << *page.unreadable_row;
    if (page.width == static_cast<std::uint32_t>(columns) &&
        page.height == static_cast<std::uint32_t>(expected.height)) {
        const auto wrong = tavrin::testing::compare_pixels(page, columns, [&](std::uint32_t y, int x) {
            return expected.black(static_cast<int>(y), first_column + x);
        });
        EXPECT_EQ(wrong.count, 0u) << wrong.describe();
    }
}

class LibraryOnLibusb : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override {
        scenario = one_document_scenario(GetParam());
        model = std::make_unique<virt::scanner_model>(scenario);
        // The testbed before the backend: libusb's context, started at the
        // library's first device object, enumerates what it shows.
        bus = std::make_unique<emulated_bus>();
        scanner = &bus->plug(scanner_layout(GetParam()), model.get());
        api::reload();
        api::install_backend(usb::make_libusb_backend());
    }
    void TearDown() override {
        api::reload(); // closes the scanner and ends libusb's context while the device is still emulated
        bus.reset();   // before the model it points at
        model.reset();
    }

    hang_guard guard{alarm_seconds};
    virt::scenario scenario;
    std::unique_ptr<virt::scanner_model> model;
    std::unique_ptr<emulated_bus> bus;
    emulated_device* scanner = nullptr;
};

TEST_P(LibraryOnLibusb, QueriesScanFilesAndUnplug) {
    ASSERT_EQ(Get_Scanner_Power_State(), 1);

    char info[info_buffer_size] = {};
    ASSERT_EQ(Get_Scanner_Info(0, info), 1);
    EXPECT_EQ(std::string(info + info_text_offset), model_text);
    std::int32_t value = 0;
    ASSERT_EQ(Get_Scanner_Statistics(micr_docs_counter, &value), 1);
    EXPECT_EQ(value, micr_docs_before);
    std::int32_t status = -1;
    ASSERT_EQ(Get_Scanner_Status(0, &status), 1);
    EXPECT_EQ(status, scanner_status);

    ASSERT_EQ(Set_Validation(validation_text.c_str()), 1);
    Scan_Results r{};
    ASSERT_EQ(Scanner_Cmd(7, 0, &r), 1);
    EXPECT_EQ(model->printed(), std::vector<std::string>{validation_text});
    EXPECT_EQ(r.command, 7);
    EXPECT_EQ(r.micr_status, '0');
    EXPECT_STREQ(r.micr_text, micr_line.c_str());
    EXPECT_EQ(r.scan_code, 'p');
    EXPECT_EQ(r.scan_columns, picture_columns);
    EXPECT_EQ(r.image_columns, picture_columns);
    EXPECT_EQ(r.transfer_columns, fetched_columns);
    EXPECT_EQ(r.column_pixels, virt::sensor_rows);
    EXPECT_EQ(r.sides_scanned, both_sides);
    EXPECT_EQ(r.answer_byte7, virt::scan_answer_byte7);
    EXPECT_EQ(r.answer_byte8, virt::scan_answer_byte8);
    EXPECT_EQ(scanner->urbs_in_flight(), 0u);
    // On 0x1201 the 40 bytes never asked for sit on 0x81 until the next
    // command: the counter that follows must still read clean.
    ASSERT_EQ(Get_Scanner_Statistics(micr_docs_counter, &value), 1);
    EXPECT_EQ(value, micr_docs_before + 1);

    temp_folder folder;
    const scan_fmt format{tavrin::testing::g4_file, both_sides};
    ASSERT_EQ(Set_Image_Data_Format(&format), 1);
    ASSERT_EQ(Write_Data_Files(folder.prefix().c_str(), "W", "000001", "A", "B"), files_written);
    const virt::document& d = *scenario.feeder->documents().front();
    // Both sides upright over the fetched columns. The front's first scanned
    // column is its left edge; the back is scanned from its right edge, so
    // the column never fetched is the back's leftmost.
    expect_tiff_shows(folder.file("W000001A.tif"), d.front, 0, fetched_columns);
    expect_tiff_shows(folder.file("W000001B.tif"), d.back, picture_columns - fetched_columns, fetched_columns);

    bus->unplug(*scanner);
    // The open scanner's endpoints now fail with USB errors: the query gives
    // 0 (at once; a wait for its 10 s timeout would trip the alarm).
    EXPECT_EQ(Get_Scanner_Info(0, info), 0);
    EXPECT_EQ(Get_Scanner_Power_State(), 2);
    EXPECT_EQ(Get_Scanner_Power_State(), 0);
}

// 0x1201 has no 0x86 endpoint: its images come through 0x81, between the
// framed answers on the same endpoint.
INSTANTIATE_TEST_SUITE_P(BothProducts, LibraryOnLibusb,
                         ::testing::Values(virt::product_with_image_endpoint, virt::product_without_image_endpoint),
                         [](const ::testing::TestParamInfo<std::uint16_t>& p) {
                             return p.param == virt::product_with_image_endpoint ? "Product2401" : "Product1201";
                         });

} // namespace
} // namespace tavrin::test
