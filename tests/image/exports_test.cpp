// The image exports over the library's own state, and a scanned document
// through the four passes the test program makes.
#include "api/library_state.h"
#include "image/image_files.h"
#include "image/rotation.h"
#include "documents.h"
#include "fixture.h"
#include "image_fixtures.h"
#include "pictures.h"
#include "tavrin_dll.h"
#include "tiff_readback.h"
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"
#include "virtual/virtual_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tiffio.h>
#include <tuple>
#include <vector>

namespace tavrin::image {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

class ImageExports : public ::testing::Test {
protected:
    void SetUp() override { api::reload(); }
    void TearDown() override { api::reload(); }

    std::int32_t write_files() {
        const std::string name = folder.prefix();
        return Write_Data_Files(name.c_str(), "W", "000001", "A", "B");
    }
    bool empty() const { return fs::is_empty(folder.path()); }

    testing::temp_folder folder;
};

TEST_F(ImageExports, SetFormatStoresEveryRecord) {
    EXPECT_EQ(Set_Image_Data_Format(nullptr), 0);
    const scan_fmt bmp_both{bmp_type, both_sides};
    EXPECT_EQ(Set_Image_Data_Format(&bmp_both), 1);
    EXPECT_EQ(api::state().image.format.file_type, bmp_type);
    EXPECT_EQ(api::state().image.format.sides, both_sides);
    const scan_fmt rejected{5, TAVRIN_SIDES_BOTH};
    EXPECT_EQ(Set_Image_Data_Format(&rejected), 0);
    EXPECT_EQ(api::state().image.format.file_type, 5) << "a rejected record is stored all the same";
    EXPECT_EQ(write_files(), format_not_valid);
    EXPECT_TRUE(empty());
}

TEST_F(ImageExports, WriteBeforeAnyFormatWritesNothing) {
    EXPECT_EQ(write_files(), format_not_valid);
    EXPECT_TRUE(empty());
}

// The upright picture of a side as the BMP preview sees it: the front is the
// picture's first 8B columns; the back, mirrored over 8B columns, shows its
// last 8B.
bool upright_pixel(const virt::picture& p, bool back, int r, int c) {
    const int b8 = static_cast<int>(upright_row_bytes(p.width)) * 8;
    return p.black(r, back ? c + p.width - b8 : c);
}

int picture_margin_end(const virt::picture& p, bool back) {
    const int b8 = static_cast<int>(upright_row_bytes(p.width)) * 8;
    int margin_end = no_margin;
    for (int r = 0; r < sensor_pixels; ++r) {
        for (int c = 0; c < b8; ++c) {
            if (!upright_pixel(p, back, r, c)) {
                return margin_end;
            }
        }
        margin_end = r;
    }
    return margin_end;
}

void expect_tiff_equals(const fs::path& path, const virt::picture& p, int margin_end) {
    TIFFSetWarningHandler(nullptr);
    const tavrin::testing::tiff_page page = tavrin::testing::read_tiff(path);
    ASSERT_TRUE(page.opened) << path;
    EXPECT_EQ(page.width, static_cast<std::uint32_t>(p.width));
    EXPECT_EQ(page.height, static_cast<std::uint32_t>(last_row - margin_end));
    ASSERT_FALSE(page.unreadable_row) << path << " row " << *page.unreadable_row;
    ASSERT_GE(page.row_bytes * 8, static_cast<std::size_t>(p.width)) << path;
    const auto wrong = tavrin::testing::compare_pixels(
        page, p.width, [&](std::uint32_t y, int x) { return p.black(static_cast<int>(y) + margin_end + 1, x); });
    EXPECT_EQ(wrong.count, 0u) << path << ": " << wrong.describe();
}

void expect_bmp_equals(const fs::path& path, const virt::picture& p, bool back) {
    const testing::bmp_preview f = testing::read_bmp(path);
    const int margin_end = picture_margin_end(p, back);
    const int width = p.width / 4;
    const int height = (sensor_pixels - margin_end) / 4;
    const int t = margin_end < 0 ? 0 : margin_end / 4;
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    ASSERT_EQ(f.file.size(), testing::bmp_pixels_at + stride * static_cast<std::size_t>(height)) << path;
    const int b8 = static_cast<int>(upright_row_bytes(p.width)) * 8;
    for (int n = 0; n < height; ++n) {
        for (int k = 0; k < width; ++k) {
            int black = 0;
            for (int dy = 0; dy < 4; ++dy) {
                for (int dx = 0; dx < 4; ++dx) {
                    const int c = 4 * k + dx;
                    black += c < b8 && upright_pixel(p, back, 4 * (t + n) + dy, c);
                }
            }
            ASSERT_EQ(f.pixel(n, k, height, stride), black >= 7 ? 0 : 1) << path << " row " << n << " pixel " << k;
        }
    }
}

// What the capture holds of a picture: its first G columns for the front;
// for the back, which the scanner sends from the picture's last column, its
// last G. (The piece schedule leaves out a side's last bytes when G x 104 is
// not a multiple of 64.)
virt::picture captured_part(const virt::picture& p, int columns, bool back) {
    virt::picture part = virt::blank_picture(columns, sensor_pixels);
    const int first = back ? p.width - columns : 0;
    for (int r = 0; r < sensor_pixels; ++r) {
        for (int x = 0; x < columns; ++x) {
            if (p.black(r, first + x)) {
                virt::testing::set_pixel(part, r, x);
            }
        }
    }
    return part;
}

virt::picture with_margin(int width, int margin_rows, unsigned seed) {
    const testing::upright_picture u = testing::cheque_picture(width, margin_rows, seed);
    virt::picture p = virt::blank_picture(width, sensor_pixels);
    for (int r = 0; r < sensor_pixels; ++r) {
        for (int x = 0; x < width; ++x) {
            if (u.at(r, x)) {
                virt::testing::set_pixel(p, r, x);
            }
        }
    }
    return p;
}

// Documents scanned by the virtual scanner, each then raw, BMP, TIFF and
// TIFF G4 for both sides, as the test program does: the TIFF files equal the
// scenario's pictures below the margin, the previews follow the reduction.
// Cheques that differ by one pixel of each side come in turn, so nothing
// the writers kept of one document may show in the next one's files.
TEST_F(ImageExports, ScannedDocumentsThroughTheFourPasses) {
    virt::document odd_width = virt::demo_cheque();
    odd_width.front = with_margin(1237, 40, 1);
    odd_width.back = with_margin(1237, 12, 2);
    virt::document one_pixel = virt::demo_cheque();
    for (auto [p, row, column] : {std::tuple{&one_pixel.front, 500, 600}, std::tuple{&one_pixel.back, 700, 100}}) {
        p->bits[static_cast<std::size_t>(row) * p->row_bytes() + column / 8] ^=
            static_cast<std::uint8_t>(0x80 >> (column % 8));
    }
    const virt::scenario s = virt::testing::scenario_with(
        {virt::demo_cheque(), odd_width, virt::demo_cheque(), one_pixel, virt::demo_cheque()});
    tavrin::testing::install_scanner(std::make_shared<virt::scanner_model>(s));
    ASSERT_EQ(Init_Scanner(nullptr), 1);

    for (const virt::document_ref& fed : s.feeder->documents()) {
        const virt::document& document = *fed;
        Scan_Results results{};
        ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1);
        const int columns = api::state().commands.captured_columns;
        ASSERT_EQ(columns, document.front.width * 104 / 64 * 64 / 104);
        const virt::picture front = captured_part(document.front, columns, false);
        const virt::picture back = captured_part(document.back, columns, true);
        for (const std::int32_t type : {raw_type, bmp_type, tiff_type, tiff_g4_type}) {
            const scan_fmt format{type, both_sides};
            ASSERT_EQ(Set_Image_Data_Format(&format), 1);
            ASSERT_EQ(write_files(), files_written) << type;
        }
        EXPECT_EQ(fs::file_size(folder.file("W000001A.raw")), raw_file_minimum);
        expect_bmp_equals(folder.file("W000001A.bmp"), front, false);
        expect_bmp_equals(folder.file("W000001B.bmp"), back, true);
        expect_tiff_equals(folder.file("W000001A.tif"), front, picture_margin_end(front, false));
        expect_tiff_equals(folder.file("W000001B.tif"), back, picture_margin_end(back, true));
    }
}

// Plugs a virtual scanner with these documents into the library and opens it.
void open_scanner(std::vector<virt::document> documents) {
    tavrin::testing::install_scanner(
        std::make_shared<virt::scanner_model>(virt::testing::scenario_with(std::move(documents))));
    ASSERT_EQ(Init_Scanner(nullptr), 1);
}

// The buffers hold a document only from a successful scanning command until
// the next one begins: before any scan, and after any failed one (however far
// it got, a good MICR line included), nothing is written and the files of the
// last good document stay as they were. One good document can be written in
// every format, any number of times.
TEST_F(ImageExports, OnlyADocumentJustScannedIsWritten) {
    const scan_fmt raw{raw_type, both_sides};
    ASSERT_EQ(Set_Image_Data_Format(&raw), 1);
    EXPECT_EQ(write_files(), nothing_written) << "nothing scanned since load";
    EXPECT_TRUE(empty());

    virt::document spoiled = virt::demo_cheque();
    spoiled.scan_fault = virt::scan_answer_fault::wrong_code;
    virt::document other = virt::demo_cheque();
    other.front = with_margin(1237, 3, 5);
    open_scanner({virt::demo_cheque(), spoiled, spoiled, other});

    Scan_Results results{};
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1);
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::int32_t type : {raw_type, bmp_type, tiff_type, tiff_g4_type}) {
            const scan_fmt format{type, both_sides};
            ASSERT_EQ(Set_Image_Data_Format(&format), 1);
            EXPECT_EQ(write_files(), files_written) << type;
        }
    }
    const bytes good_raw = testing::read_file(folder.file("W000001A.raw"));
    const bytes good_tiff = testing::read_file(folder.file("W000001A.tif"));

    Scan_Results failed{};
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, &failed), 0) << "scan answer code 'q'";
    EXPECT_EQ(failed.micr_status, TAVRIN_MICR_GOOD) << "the MICR line of the failed command was good";
    for (const std::int32_t type : {raw_type, tiff_g4_type}) {
        const scan_fmt format{type, both_sides};
        ASSERT_EQ(Set_Image_Data_Format(&format), 1);
        EXPECT_EQ(write_files(), nothing_written) << type;
    }
    EXPECT_EQ(testing::read_file(folder.file("W000001A.raw")), good_raw);
    EXPECT_EQ(testing::read_file(folder.file("W000001A.tif")), good_tiff);

    // A failed command 4, and a refused one (null record) touches nothing.
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &failed), 0);
    EXPECT_EQ(write_files(), nothing_written);
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, nullptr), 0);
    EXPECT_EQ(write_files(), nothing_written);

    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1) << "the next good document";
    EXPECT_EQ(write_files(), files_written);
    EXPECT_NE(testing::read_file(folder.file("W000001A.tif")), good_tiff);

    // The feeder is empty now: a failed scan, nothing to write.
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &failed), 0);
    EXPECT_EQ(write_files(), nothing_written);
}

// A scanning command refused for its arguments (no record) is a failed
// scanning command: the document before it is no longer written, as it
// would go out under the number meant for the next cheque. A refused MICR
// read captures nothing and leaves the document as it was.
TEST_F(ImageExports, RefusedScanningCommandLeavesNoDocument) {
    const scan_fmt raw{TAVRIN_FILE_RAW, TAVRIN_SIDES_BOTH};
    ASSERT_EQ(Set_Image_Data_Format(&raw), 1);
    ASSERT_EQ(Set_Validation("PAID"), 1);
    open_scanner({virt::demo_cheque(), virt::demo_cheque(), virt::demo_cheque()});
    for (const std::int32_t command : {TAVRIN_CMD_SCAN, TAVRIN_CMD_SCAN_MICR, TAVRIN_CMD_SCAN_MICR_PRINT}) {
        Scan_Results results{};
        ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &results), 1);
        EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_MICR, 0, nullptr), 0);
        EXPECT_EQ(write_files(), files_written) << command;
        EXPECT_EQ(Scanner_Cmd(command, 0, nullptr), 0) << command;
        EXPECT_EQ(write_files(), nothing_written) << command;
    }
}

} // namespace
} // namespace tavrin::image
