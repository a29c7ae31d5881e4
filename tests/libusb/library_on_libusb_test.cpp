// The library's public functions end to end through the libusb backend:
// libusb's real enumeration, descriptor parsing and bulk transfers carry
// every exchange to an emulated scanner whose answers come from the virtual
// scanner model. These are the integration paths only; the commands, image
// files and transport have their own tests on the virtual backend.
#include "emulated_usb.h"
#include "temp_folder.h"

#include "api/library_state.h"
#include "tavrin_dll.h"
#include "usb/libusb_backend.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace tavrin::test {
namespace {

// Each test drains once on real time (two 1000 ms reads) and scans one
// document with its 300 ms of pauses; a lost URB would hang libusb's wait
// for ever, and the alarm turns that into a failure.
constexpr unsigned int alarm_seconds = 8;

constexpr int picture_columns = 97;
constexpr int column_bytes = virt::sensor_rows / 8;
// The capture asks only for whole 64-byte pieces: 97 columns are 10,088
// bytes, of which 10,048 are fetched, 96 whole columns.
constexpr int smallest_piece = 64;
constexpr int fetched_columns = column_bytes * picture_columns / smallest_piece * smallest_piece / column_bytes;
static_assert(fetched_columns == 96);

constexpr std::int32_t tiff_g4 = 33;
constexpr std::int32_t both_sides = 2;
constexpr std::int32_t files_written = 0;
constexpr std::size_t info_text_offset = 3; // after lead byte, count and selector
constexpr std::size_t info_buffer_size = 257;

constexpr std::int32_t micr_docs_counter = virt::micr_docs_counter;
constexpr std::int32_t micr_docs_before = 70000; // more than two bytes, so byte order shows
constexpr std::uint8_t scanner_status = 0x21;
const std::string model_text = "TAVRIN E2E SCANNER";
const std::string micr_line = "C021000021C 123456789D 0042";
const std::string validation_text = "PAID 2024-05-01 10:30";

extern "C" void on_alarm(int) {
    constexpr char message[] = "library on libusb test hung: a transfer or wait never ended\n";
    [[maybe_unused]] auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(EXIT_FAILURE);
}

// 832 rows of seeded noise, so any column or row out of place, a mirror
// the wrong way or the sides swapped shows. Noise never fills a row, so no
// top margin is cut from the TIFF.
virt::picture noise_picture(unsigned seed) {
    virt::picture p;
    p.width = picture_columns;
    p.height = virt::sensor_rows;
    p.bits.assign(static_cast<std::size_t>(p.row_bytes()) * static_cast<std::size_t>(p.height), 0);
    std::mt19937 random(seed);
    for (auto& b : p.bits) b = static_cast<std::uint8_t>(random());
    const auto padding = static_cast<std::uint8_t>(0xFF << (8 - picture_columns % 8));
    for (int r = 0; r < p.height; ++r) p.bits[static_cast<std::size_t>(r + 1) * p.row_bytes() - 1] &= padding;
    return p;
}

virt::scenario one_document_scenario(std::uint16_t product) {
    virt::scenario s = virt::builtin_scenario();
    s.product = product;
    s.info[0] = model_text;
    s.counters[micr_docs_counter] = micr_docs_before;
    s.status = scanner_status;
    virt::document d;
    d.micr = micr_line;
    d.front = noise_picture(1);
    d.back = noise_picture(2);
    s.feeder = std::make_shared<virt::listed_documents>(std::vector{d});
    return s;
}

using tavrin::testing::temp_folder;

// Compares a bitonal G4 TIFF, pixel by pixel, with `columns` columns of
// `expected` starting at `first_column`.
void expect_tiff_shows(const std::filesystem::path& file, const virt::picture& expected, int first_column,
                       int columns) {
    SCOPED_TRACE(file.filename().string());
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t compression = 0;
    std::uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(width, static_cast<std::uint32_t>(columns));
    EXPECT_EQ(height, static_cast<std::uint32_t>(expected.height));
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE); // a set bit is black
    if (width == static_cast<std::uint32_t>(columns) && height == static_cast<std::uint32_t>(expected.height)) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        int wrong = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1) << "row " << y;
            for (int x = 0; x < columns; ++x) {
                const bool black = (row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
                if (black != expected.black(static_cast<int>(y), first_column + x) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << y << ", " << x << ")";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    TIFFClose(tiff);
}

class LibraryOnLibusb : public ::testing::TestWithParam<std::uint16_t> {
protected:
    void SetUp() override {
        // umockdev's testbed lives in TMPDIR; keep it inside the build tree
        // also when the binary runs outside CTest.
        std::filesystem::create_directories(LIBUSB_TEST_TMPDIR);
        setenv("TMPDIR", LIBUSB_TEST_TMPDIR, 1);
        std::signal(SIGALRM, on_alarm);
        alarm(alarm_seconds);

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
        alarm(0);
    }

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
    const scan_fmt format{tiff_g4, both_sides};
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
                             return p.param == virt::product_with_image_endpoint ? "product_2401" : "product_1201";
                         });

} // namespace
} // namespace tavrin::test
