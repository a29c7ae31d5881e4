// The item checks' record 54 codes as the X9 library writes them: a cash
// letter of held cheques, each view followed by its analysis record from the
// checks, passes the X9 checker (every group's global code agrees with its
// tests, the bank's own test has its user field).
#include "checks_support.h"
#include "tavrin_x9.h"
#include "temp_folder.h"

#include <tiffio.h>

#include <cstring>

namespace tavrin::checks::testing {
namespace {

// `p` as the exchange takes it: little-endian, one strip, G4, 200 dpi.
std::vector<std::uint8_t> g4_file(const picture& p, const std::filesystem::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), "wl");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(p.height));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0F);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0F);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.row_bytes()));
    for (int r = 0; r < p.height; ++r) {
        std::memcpy(row.data(), p.bits.data() + r * p.row_bytes(), row.size());
        TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(r), 0);
    }
    TIFFClose(t);
    return file_bytes(path);
}

Tavrin_X9_Image_Analysis analysis_of(const Tavrin_Side_Checks& c) {
    Tavrin_Record54 r{};
    EXPECT_EQ(Tavrin_Record54_From_Checks(&c, &r), 1);
    Tavrin_X9_Image_Analysis a{};
    a.global_quality = r.global_quality - '0';
    a.global_usability = r.global_usability - '0';
    a.bank_specific_test = r.bank_specific - '0';
    a.partial_image = r.partial_image - '0';
    a.excessive_skew = r.skew - '0';
    a.piggyback = r.piggyback - '0';
    a.too_light_or_dark = r.too_light_or_dark - '0';
    a.streaks_or_bands = r.streaks - '0';
    a.below_minimum_size = r.below_min_size - '0';
    a.exceeds_maximum_size = r.above_max_size - '0';
    std::string user = r.user_field;
    user.erase(user.find_last_not_of(' ') + 1);
    std::memcpy(a.user_field, user.c_str(), user.size() + 1);
    return a;
}

// Catches codes the X9 writer refuses or its checker rejects: a global
// code out of step with its tests, a bank test without its text.
struct letter {
    Tavrin_X9_Summary summary{};
    std::string findings;
    int failed_items = 0;
};

// The held cheques as a cash letter, each view with its analysis record
// from the checks, or with none.
letter write_letter(bool with_analysis, const std::filesystem::path& folder) {
    letter out;
    char error[512] = "";
    Tavrin_X9_Writer* w = Tavrin_X9_Writer_Open(
        R"({"destination_routing": "987654320", "destination_name": "CLEARING BANK",
            "origin_routing": "123456780", "origin_name": "EXAMPLE BANK", "business_date": "20240315",
            "creation_date": "20240315", "creation_time": "1430", "encoding": "ebcdic"})",
        error, sizeof error);
    EXPECT_NE(w, nullptr) << error;
    if (w == nullptr) return out;
    Tavrin_Limits* limits = Tavrin_Limits_New();
    struct pair {
        const char* front;
        const char* back;
    };
    for (const pair& p : {pair{"good_a_front.pbm", "good_a_back.pbm"}, pair{"streak_front.pbm", "good_a_back.pbm"},
                          pair{"spot_noise_front.pbm", "good_a_back.pbm"}, pair{"good_a_front.pbm", "blank_back.pbm"},
                          pair{"piggyback_front.pbm", "piggyback_back.pbm"}}) {
        const picture front = read_pbm(p.front);
        const picture back = read_pbm(p.back);
        const auto front_tiff = g4_file(front, folder / "front.tif");
        const auto back_tiff = g4_file(back, folder / "back.tif");
        const Tavrin_Side fs = front.side(static_cast<std::int64_t>(front_tiff.size()));
        const Tavrin_Side bs = back.side(static_cast<std::int64_t>(back_tiff.size()));
        Tavrin_Side_Checks fc{};
        Tavrin_Side_Checks bc{};
        EXPECT_EQ(Tavrin_Check_Item(limits, &fs, &bs, &fc, &bc), 1);
        out.failed_items += Tavrin_Checks_Failed(&fc) || Tavrin_Checks_Failed(&bc);
        const Tavrin_X9_Image_Analysis fa = analysis_of(fc);
        const Tavrin_X9_Image_Analysis ba = analysis_of(bc);
        Tavrin_X9_Item item{};
        item.routing = "021000021";
        item.on_us = "12345678/";
        item.aux_on_us = "001234";
        item.has_amount = 1;
        item.amount_cents = 12500;
        item.micr_valid = TAVRIN_X9_MICR_GOOD;
        item.front_tiff = front_tiff.data();
        item.front_tiff_size = front_tiff.size();
        item.back_tiff = back_tiff.data();
        item.back_tiff_size = back_tiff.size();
        item.front_analysis = with_analysis ? &fa : nullptr;
        item.back_analysis = with_analysis ? &ba : nullptr;
        EXPECT_EQ(Tavrin_X9_Writer_Add_Item(w, &item, error, sizeof error), TAVRIN_X9_OK) << p.front << ": " << error;
    }
    Tavrin_Limits_Free(limits);
    const std::string path = (folder / "letter.x9").string();
    EXPECT_EQ(Tavrin_X9_Writer_Write(w, path.c_str(), error, sizeof error), TAVRIN_X9_OK) << error;
    Tavrin_X9_Writer_Free(w);

    Tavrin_X9_Report* report = Tavrin_X9_Check_File(path.c_str(), error, sizeof error);
    EXPECT_NE(report, nullptr) << error;
    if (report == nullptr) return out;
    Tavrin_X9_Report_Summary(report, &out.summary);
    for (std::size_t i = 0; i < Tavrin_X9_Report_Finding_Count(report); ++i) {
        Tavrin_X9_Finding f{};
        Tavrin_X9_Report_Finding(report, i, &f);
        out.findings += std::string(f.message) + "\n";
    }
    Tavrin_X9_Report_Free(report);
    return out;
}

// Catches codes the X9 writer refuses or its checker rejects: a global
// code out of step with its tests, a bank test without its text.
TEST(Record54, ACashLetterOfCheckedItemsPassesTheX9Checker) {
    tavrin::testing::temp_folder folder;
    const letter with = write_letter(true, folder.path());
    EXPECT_EQ(with.failed_items, 4);
    EXPECT_EQ(with.summary.errors, 0U) << with.findings;
    EXPECT_EQ(with.summary.items, 5U);
    // An analysis record after each of the ten views.
    const letter without = write_letter(false, folder.path());
    EXPECT_EQ(with.summary.records, without.summary.records + 10U);
}

} // namespace
} // namespace tavrin::checks::testing
