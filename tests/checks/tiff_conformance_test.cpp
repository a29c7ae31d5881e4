// TIFF conformance: the library's own G4 files of the demo cheque conform
// (and the cheque passes every image test); each departure from the
// exchange rules is found and named by its tag or byte offset.
#include "checks_support.h"
#include "tavrin_dll.h"
#include "temp_folder.h"

#include <tiffio.h>

#include <cstring>

namespace tavrin::checks::testing {
namespace {

std::vector<Tavrin_Tiff_Finding> conformance(const std::vector<std::uint8_t>& bytes) {
    const int32_t n = Tavrin_Tiff_Conformance(bytes.data(), bytes.size(), nullptr, 0);
    EXPECT_GE(n, 0);
    std::vector<Tavrin_Tiff_Finding> found(static_cast<std::size_t>(std::max(n, 0)));
    EXPECT_EQ(Tavrin_Tiff_Conformance(bytes.data(), bytes.size(), found.data(), n), n);
    return found;
}

std::string listing(const std::vector<Tavrin_Tiff_Finding>& found) {
    std::string s;
    for (const auto& f : found) s += std::string(f.text) + "\n";
    return s;
}

// The demo cheque scanned on the virtual scanner (simulated time) and
// written by the library as TIFF G4, front and back.
class DemoFiles : public ::testing::Test {
protected:
    // A failed scan fails every test of the suite (an assertion here would
    // only skip them).
    static void SetUpTestSuite() {
        folder = new tavrin::testing::temp_folder;
        Scan_Results r{};
        const scan_fmt g4{TAVRIN_FILE_TIFF_G4, TAVRIN_SIDES_BOTH};
        ready = Init_Scanner(nullptr) == 1 && Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, &r) == 1 &&
                Set_Image_Data_Format(&g4) == 1 &&
                Write_Data_Files(folder->prefix().c_str(), "W", "000001", "A", "B") == 0;
    }
    void SetUp() override { ASSERT_TRUE(ready) << "the demo cheque could not be scanned and written"; }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::string file(const char* side) { return folder->file(std::string("W000001") + side + ".tif"); }

    static tavrin::testing::temp_folder* folder;
    static bool ready;
};
tavrin::testing::temp_folder* DemoFiles::folder = nullptr;
bool DemoFiles::ready = false;

TEST_F(DemoFiles, OurG4FilesConform) {
    for (const char* side : {"A", "B"}) {
        const auto found = conformance(file_bytes(file(side)));
        EXPECT_TRUE(found.empty()) << side << ":\n" << listing(found);
    }
}

// Catches a test that fails the cheque every scan shows: the demo cheque
// passes every image test, read back from its files as any TIFF is.
TEST_F(DemoFiles, TheDemoChequePassesEveryImageTest) {
    struct image_deleter {
        void operator()(Tavrin_Image* i) const { Tavrin_Image_Free(i); }
    };
    char why[200] = "";
    std::unique_ptr<Tavrin_Image, image_deleter> front(Tavrin_Image_Read(file("A").c_str(), why, sizeof why));
    ASSERT_TRUE(front) << why;
    std::unique_ptr<Tavrin_Image, image_deleter> back(Tavrin_Image_Read(file("B").c_str(), why, sizeof why));
    ASSERT_TRUE(back) << why;
    Tavrin_Side f{};
    Tavrin_Side b{};
    ASSERT_EQ(Tavrin_Image_Side(front.get(), &f), 1);
    ASSERT_EQ(Tavrin_Image_Side(back.get(), &b), 1);
    EXPECT_EQ(f.width, 1232);
    EXPECT_EQ(f.x_dpi, 200.0);
    EXPECT_EQ(f.g4_bytes, static_cast<std::int64_t>(std::filesystem::file_size(file("A"))));
    Tavrin_Limits* limits = Tavrin_Limits_New();
    Tavrin_Side_Checks fc{};
    Tavrin_Side_Checks bc{};
    ASSERT_EQ(Tavrin_Check_Item(limits, &f, &b, &fc, &bc), 1);
    Tavrin_Limits_Free(limits);
    for (const auto* c : {&fc, &bc})
        for (int t = 0; t < TAVRIN_TEST_COUNT; ++t) {
            if (t == TAVRIN_TEST_FOLDED_CORNERS) {
                // The scanner's background is light below the paper: no corner shows.
                EXPECT_EQ(c->tests[t].result, TAVRIN_RESULT_NOT_TESTED);
                continue;
            }
            EXPECT_EQ(c->tests[t].result, TAVRIN_RESULT_PASS)
                << (c == &fc ? "front " : "back ") << Tavrin_Test_Name(t) << ": " << c->tests[t].value << " / "
                << c->tests[t].limit;
        }
    EXPECT_NEAR(fc.width_inches, 6.0, 0.01);
    EXPECT_NEAR(fc.height_inches, 2.75, 0.01);
}

// ---- departures, each made from a sound file ----

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at) | u16(b, at + 2) << 16);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The offset of the entry for `tag` in a little-endian file's first directory.
std::size_t entry_of(const std::vector<std::uint8_t>& b, int tag) {
    const std::uint32_t ifd = u32(b, 4);
    for (std::uint32_t i = 0; i < u16(b, ifd); ++i)
        if (u16(b, ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

struct writing {
    bool big_endian = false;
    int compression = COMPRESSION_CCITTFAX4;
    float dpi = 200;
    std::uint32_t rows_per_strip = 0; // 0: all rows
    int pages = 1;
};

// `p` written by libtiff as the options ask.
std::vector<std::uint8_t> written(const picture& p, const writing& w, const std::filesystem::path& path) {
    TIFF* t = TIFFOpen(path.c_str(), w.big_endian ? "wb" : "wl");
    EXPECT_NE(t, nullptr);
    for (int page = 0; page < w.pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, w.compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                     w.rows_per_strip ? w.rows_per_strip : static_cast<std::uint32_t>(p.height));
        TIFFSetField(t, TIFFTAG_XRESOLUTION, w.dpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, w.dpi);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(p.row_bytes()));
        for (int r = 0; r < p.height; ++r) {
            std::memcpy(row.data(), p.bits.data() + r * p.row_bytes(), row.size());
            TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(r), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return file_bytes(path);
}

struct departure {
    const char* name;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& ours, const picture& p,
                                            const std::filesystem::path& scratch)>
        make;
    int problem;
    int tag;       // the tag the finding must name, or 0
    bool only_one; // this is the file's only finding
};

TEST_F(DemoFiles, EachDepartureIsFoundAndNamed) {
    const auto ours = file_bytes(file("A"));
    const picture p = read_pbm("good_a_front.pbm");
    const std::vector<departure> table{
        {"tags out of order",
         [](auto b, auto&, auto&) {
             // Swap the Compression and PhotometricInterpretation entries.
             const std::size_t c = entry_of(b, 259);
             const std::size_t ph = entry_of(b, 262);
             for (int i = 0; i < 12; ++i)
                 std::swap(b[c + static_cast<std::size_t>(i)], b[ph + static_cast<std::size_t>(i)]);
             return b;
         },
         TAVRIN_TIFF_TAG_ORDER, 259, true},
        {"big-endian", [](auto&, auto& pic, auto& path) { return written(pic, {.big_endian = true}, path); },
         TAVRIN_TIFF_BYTE_ORDER, 0, true},
        {"Group 3",
         [](auto&, auto& pic, auto& path) { return written(pic, {.compression = COMPRESSION_CCITTFAX3}, path); },
         TAVRIN_TIFF_TAG_VALUE, 259, true},
        {"300 dpi", [](auto&, auto& pic, auto& path) { return written(pic, {.dpi = 300}, path); },
         TAVRIN_TIFF_RESOLUTION, 282, false},
        {"strips of 100 rows", [](auto&, auto& pic, auto& path) { return written(pic, {.rows_per_strip = 100}, path); },
         TAVRIN_TIFF_STRIPS, 278, false},
        {"two pages", [](auto&, auto& pic, auto& path) { return written(pic, {.pages = 2}, path); }, TAVRIN_TIFF_PAGES,
         0, true},
        {"strip cut short",
         [](auto b, auto&, auto&) {
             const std::size_t counts = entry_of(b, 279);
             put32(b, counts + 8, u32(b, counts + 8) / 2);
             return b;
         },
         TAVRIN_TIFF_G4_DATA, 0, true},
        {"data after the end block",
         [](auto b, auto&, auto&) {
             const std::size_t at = u32(b, entry_of(b, 273) + 8) + u32(b, entry_of(b, 279) + 8) - 1;
             b[at] |= 1;
             return b;
         },
         TAVRIN_TIFF_G4_END, 0, true},
        {"FillOrder 2",
         [](auto b, auto&, auto&) {
             b[entry_of(b, 266) + 8] = 2;
             return b;
         },
         TAVRIN_TIFF_TAG_VALUE, 266, false},
        {"no resolution unit",
         [](auto b, auto&, auto&) {
             const std::size_t unit = entry_of(b, 296);
             b[unit] = 0x2F; // tag 303, unknown, and still in order
             b[unit + 1] = 0x01;
             return b;
         },
         TAVRIN_TIFF_TAG_MISSING, 296, true},
        {"cut off",
         [](auto b, auto&, auto&) {
             b.resize(100);
             return b;
         },
         TAVRIN_TIFF_UNREADABLE, 0, true},
        {"not a TIFF",
         [](auto&, auto&, auto&) { return std::vector<std::uint8_t>{'P', '4', '\n', '1', ' ', '1', '\n', 0}; },
         TAVRIN_TIFF_UNREADABLE, 0, true},
    };
    for (const auto& d : table) {
        const auto bytes = d.make(ours, p, folder->file("departure.tif"));
        const auto found = conformance(bytes);
        ASSERT_FALSE(found.empty()) << d.name;
        bool named = false;
        for (const auto& f : found) named = named || (f.problem == d.problem && (d.tag == 0 || f.tag == d.tag));
        EXPECT_TRUE(named) << d.name << ":\n" << listing(found);
        if (d.only_one) {
            EXPECT_EQ(found.size(), 1U) << d.name << ":\n" << listing(found);
        }
        for (const auto& f : found) EXPECT_GT(std::strlen(f.text), 0U) << d.name;
    }
}

// Catches a finding that says what but not where: the broken order names
// the entry's byte offset and both tags; big-endian names byte 0.
TEST_F(DemoFiles, FindingsSayWhere) {
    auto b = file_bytes(file("A"));
    const std::size_t c = entry_of(b, 259);
    const std::size_t ph = entry_of(b, 262);
    for (std::size_t i = 0; i < 12; ++i) std::swap(b[c + i], b[ph + i]);
    const auto found = conformance(b);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].offset, static_cast<std::int64_t>(ph));
    EXPECT_NE(std::string(found[0].text).find("Compression"), std::string::npos) << found[0].text;
    EXPECT_NE(std::string(found[0].text).find("byte " + std::to_string(ph)), std::string::npos) << found[0].text;

    const auto big = conformance(written(read_pbm("good_a_front.pbm"), {.big_endian = true}, folder->file("big.tif")));
    ASSERT_EQ(big.size(), 1U);
    EXPECT_EQ(big[0].offset, 0);
    EXPECT_NE(std::string(big[0].text).find("big-endian"), std::string::npos);
}

TEST(TiffConformance, NullArguments) {
    EXPECT_EQ(Tavrin_Tiff_Conformance(nullptr, 10, nullptr, 0), -1);
    const std::uint8_t b[1] = {0};
    EXPECT_EQ(Tavrin_Tiff_Conformance(b, 1, nullptr, 1), -1);
    EXPECT_EQ(Tavrin_Tiff_Conformance(b, 1, nullptr, 0), 1);
}

} // namespace
} // namespace tavrin::checks::testing
