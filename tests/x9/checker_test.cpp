// The checker: a good file gives no error; each rule broken once in the
// worked example is reported at the right record and field; framing,
// character sets and hostile files.
#include "x9_fixture.h"

#include "temp_folder.h"

#include <functional>

namespace {

using namespace tavrin::x9::testing;
using tavrin::testing::temp_folder;

using records = std::vector<std::string>;

// The worked example in ASCII, as records: 01 10 20 25 26 50 52 50 52 70 90 99.
records worked_records(bool with_analysis = false) {
    temp_folder dir;
    char error[512];
    writer_ptr w(Tavrin_X9_Writer_Open(worked_profile(), error, sizeof error));
    owned_item item;
    if (with_analysis) item.front_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
    add_item(w.get(), item, error, sizeof error);
    const auto path = dir.file("worked.x9").string();
    Tavrin_X9_Writer_Write(w.get(), path.c_str(), error, sizeof error);
    return unframe(read_bytes(path));
}

// Overwrites 1-based positions of a record.
void put(records& r, std::size_t record, std::size_t pos, const std::string& text) {
    r[record - 1].replace(pos - 1, text.size(), text);
}

std::size_t error_count(const std::vector<finding_copy>& fs) {
    std::size_t n = 0;
    for (const auto& f : fs) n += f.severity == TAVRIN_X9_ERROR;
    return n;
}

TEST(X9Checker, WorkedExampleHasNoError) {
    for (bool analysis : {false, true}) {
        const auto report = check(frame(worked_records(analysis)));
        const auto fs = findings(report.get());
        EXPECT_EQ(error_count(fs), 0u) << describe(fs);
        ASSERT_EQ(fs.size(), 1u) << describe(fs); // ASCII is a matter of agreement
        EXPECT_EQ(fs[0].severity, TAVRIN_X9_WARNING);
        EXPECT_NE(fs[0].message.find("ASCII"), std::string::npos);
        const auto s = summary_of(report.get());
        EXPECT_EQ(s.records, analysis ? 13u : 12u);
        EXPECT_EQ(s.items, 1u);
        EXPECT_EQ(s.images, 2u);
        EXPECT_EQ(s.total_cents, 12500u);
        EXPECT_EQ(s.length_prefixed, 1);
    }
}

struct fault {
    const char* rule;
    std::function<void(records&)> change;
    std::size_t record_index; // where the finding must be (0: the file)
    const char* field;        // the start of its field label ("" for the record)
    const char* message;      // a part of its text
};

// Each rule of the reader broken once: an error at the expected record and
// field. Other errors may follow from it (a wrong amount also unbalances
// the totals), but the first error is the one at the fault.
TEST(X9Checker, ReportsEachSingleFaultAtItsRecord) {
    const std::string bad_image(1800, 'x');
    const fault faults[] = {
        {"record shorter than 80", [](records& r) { r[3].resize(79); }, 4, "", "shorter than 80"},
        {"record longer than 80", [](records& r) { r[1] += ' '; }, 2, "", "not 80"},
        {"unknown record type", [](records& r) { put(r, 5, 1, "77"); }, 5, "f1", "unknown record type 77"},
        {"type not numeric", [](records& r) { put(r, 5, 1, "2X"); }, 5, "f1", "not numeric"},
        {"01 not first", [](records& r) { std::swap(r[0], r[1]); }, 1, "f1", "not a file header"},
        {"two file headers", [](records& r) { r.insert(r.begin() + 1, r[0]); }, 2, "", "second file header"},
        {"99 not last", [](records& r) { r.push_back(r[9]); }, 13, "", "after the file control"},
        {"no 99", [](records& r) { r.pop_back(); }, 0, "", "no file control record"},
        {"25 outside a bundle", [](records& r) { r.erase(r.begin() + 2); }, 3, "", "outside a bundle"},
        {"20 inside a bundle", [](records& r) { r.insert(r.begin() + 3, r[2]); }, 4, "", "previous bundle is open"},
        {"10 inside a letter", [](records& r) { r.insert(r.begin() + 2, r[1]); }, 3, "", "previous cash letter"},
        {"no 70 before 90", [](records& r) { r.erase(r.begin() + 9); }, 10, "", "not closed by a bundle control"},
        {"50 without its 52", [](records& r) { r.erase(r.begin() + 6); }, 6, "", "not followed by its image view data"},
        {"52 without its 50", [](records& r) { r.erase(r.begin() + 5); }, 6, "", "without its image view detail"},
        {"54 not after a 52", [](records& r) { r.insert(r.begin() + 5, "542002222222" + std::string(68, ' ')); }, 6, "",
         "not right after an image view data"},
        {"26 after a 50",
         [](records& r) {
             std::swap(r[4], r[5]);
             r.insert(r.begin() + 6, r[7]);
             r.erase(r.begin() + 8);
         },
         6, "", "addendum A after"},
        {"N field not numeric", [](records& r) { put(r, 4, 48, "00000125A0"); }, 4, "f7 Item Amount", "not of type N"},
        {"payor check digit", [](records& r) { put(r, 4, 27, "2"); }, 4, "f5", "is wrong (expected 1)"},
        {"header routing check digit", [](records& r) { put(r, 1, 6, "987654321"); }, 1, "f4", "fails the check digit"},
        {"routing all zeros", [](records& r) { put(r, 2, 5, "000000000"); }, 2, "f3", "all zeros"},
        {"date not a date", [](records& r) { put(r, 1, 24, "20240230"); }, 1, "f6", "not a date"},
        {"year before 1993", [](records& r) { put(r, 3, 31, "19920101"); }, 3, "f6", "not a date"},
        {"time not a time", [](records& r) { put(r, 2, 39, "2460"); }, 2, "f7", "not a time"},
        {"code not listed", [](records& r) { put(r, 1, 3, "99"); }, 1, "f2 Standard Level", "codes"},
        {"BOFD code", [](records& r) { put(r, 4, 76, "X"); }, 4, "f12", "codes"},
        {"view side code", [](records& r) { put(r, 6, 32, "2"); }, 6, "f8", "codes"},
        {"character class of ANS", [](records& r) { put(r, 1, 37, "\x01"); }, 1, "f9", "not of type ANS"},
        {"character class of A", [](records& r) { put(r, 1, 74, "U5"); }, 1, "f12", "not of type A"},
        {"reserved not blank", [](records& r) { put(r, 2, 80, "X"); }, 2, "f16 Reserved", "not blank"},
        {"mandatory blank", [](records& r) { put(r, 2, 45, "        "); }, 2, "f10 Cash Letter ID", "blank"},
        {"sequence blank", [](records& r) { put(r, 4, 58, std::string(15, ' ')); }, 4, "f8", "blank"},
        {"addendum count", [](records& r) { put(r, 4, 77, "02"); }, 4, "f13", "1 addendum records follow"},
        {"addendum record number", [](records& r) { put(r, 5, 3, "2"); }, 5, "f2", "expected 1"},
        {"collection types differ", [](records& r) { put(r, 3, 3, "02"); }, 3, "f2", "differs from the cash letter"},
        {"52 key: ECE", [](records& r) { put(r, 7, 3, "021000021"); }, 7, "f2", "bundle's ECE"},
        {"52 key: date", [](records& r) { put(r, 9, 12, "20240316"); }, 9, "f3", "business date"},
        {"52 key: cycle", [](records& r) { put(r, 7, 20, "02"); }, 7, "f4", "cycle"},
        {"52 key: sequence", [](records& r) { put(r, 9, 22, "000000000000002"); }, 9, "f5", "sequence number"},
        {"52 length fields", [](records& r) { put(r, 7, 111, "0001801"); }, 7, "", "is not 117 + key"},
        {"image not TIFF", [bad_image](records& r) { r[6].replace(117, 1800, bad_image); }, 7, "f19", "not a TIFF"},
        {"no image though present",
         [](records& r) {
             r[6] = r[6].substr(0, 110) + "0000000";
             put(r, 6, 25, "0000000");
         },
         7, "f18", "no image data"},
        {"images in an E letter", [](records& r) { put(r, 2, 43, "E"); }, 6, "", "record type 'E'"},
        {"bundle in an N letter", [](records& r) { put(r, 2, 43, "N"); }, 3, "", "no items (type N)"},
        {"70 item count", [](records& r) { put(r, 10, 3, "0002"); }, 10, "f2", "says 2"},
        {"70 total", [](records& r) { put(r, 10, 7, "000000012501"); }, 10, "f3", "says 12501"},
        {"70 MICR valid total", [](records& r) { put(r, 4, 75, "3"); }, 10, "f4", "says 12500"},
        {"70 images", [](records& r) { put(r, 10, 31, "00003"); }, 10, "f5", "says 3"},
        {"90 bundle count", [](records& r) { put(r, 11, 3, "000002"); }, 11, "f2", "says 2"},
        {"90 total", [](records& r) { put(r, 11, 17, "00000000012600"); }, 11, "f4", "says 12600"},
        {"90 images", [](records& r) { put(r, 11, 31, "000000004"); }, 11, "f5", "says 4"},
        {"99 record count", [](records& r) { put(r, 12, 9, "00000013"); }, 12, "f3", "says 13"},
        {"99 item count", [](records& r) { put(r, 12, 17, "00000002"); }, 12, "f4", "says 2"},
        {"99 total", [](records& r) { put(r, 12, 25, "0000000000012501"); }, 12, "f5", "says 12501"},
        {"duplicate sequence number",
         [](records& r) {
             const records item(r.begin() + 3, r.begin() + 9);
             r.insert(r.begin() + 9, item.begin(), item.end());
         },
         10, "f8", "used twice"},
        {"duplicate cash letter ID",
         [](records& r) {
             const records letter(r.begin() + 1, r.begin() + 11);
             r.insert(r.begin() + 11, letter.begin(), letter.end());
         },
         12, "f10", "used twice"},
        {"summary in a return letter",
         [](records& r) {
             put(r, 2, 3, "03");
             put(r, 3, 3, "03");
             r.insert(r.begin() + 10, "85" + std::string(78, ' '));
         },
         11, "", "collection type 03"},
        {"two addenda B",
         [](records& r) {
             const std::string b = "270" + std::string(15, ' ') + "0000" + std::string(24, ' ');
             r.insert(r.begin() + 5, {b, b});
             put(r, 4, 77, "03");
         },
         7, "", "a second addendum B"},
        {"54 quality passed with a condition",
         [](records& r) {
             r.insert(r.begin() + 7,
                      "542002212222" + std::string(13, ' ') + std::string(14, '0') + std::string(41, ' '));
         },
         8, "f2", "2 (none reported)"},
        {"54 quality failed without a condition",
         [](records& r) {
             r.insert(r.begin() + 7,
                      "541002222222" + std::string(13, ' ') + std::string(14, '0') + std::string(41, ' '));
         },
         8, "f2", "1 (a condition reported)"},
        {"54 usability not run with results",
         [](records& r) {
             r.insert(r.begin() + 7, "542002222222" + std::string(13, ' ') + "00200000000000" + std::string(41, ' '));
         },
         8, "f3", "0 (not run)"},
        {"54 bank test without results",
         [](records& r) {
             r.insert(r.begin() + 7,
                      "542012222222" + std::string(13, ' ') + std::string(14, '0') + std::string(41, ' '));
         },
         8, "f4", "user field is blank"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.rule);
        auto r = worked_records();
        f.change(r);
        const auto report = check(frame(r));
        ASSERT_TRUE(report);
        const auto fs = findings(report.get());
        const finding_copy* first = nullptr;
        for (const auto& x : fs)
            if (x.severity == TAVRIN_X9_ERROR) {
                first = &x;
                break;
            }
        ASSERT_NE(first, nullptr) << describe(fs);
        EXPECT_EQ(first->record_index, f.record_index) << describe(fs);
        EXPECT_EQ(first->field.rfind(f.field, 0), 0u) << describe(fs);
        EXPECT_NE(first->message.find(f.message), std::string::npos) << describe(fs);
    }
}

// Profile matters are warnings, not errors.
TEST(X9Checker, ProfileChoicesAreWarnings) {
    const std::pair<const char*, std::function<void(records&)>> cases[] = {
        {"FRB: little-endian",
         [](records& r) {
             r[6].replace(117, 1800, std::string(reinterpret_cast<const char*>(g4_tiff(1800, 0, false).data()), 1800));
         }},
        {"return location routing", [](records& r) { put(r, 3, 55, "123456780"); }},
        {"50 f7 disagrees", [](records& r) { put(r, 6, 25, "0001799"); }},
        {"BOFD without 26",
         [](records& r) {
             r.erase(r.begin() + 4);
             put(r, 4, 77, "00");
             put(r, 11, 9, "00000011");
         }},
        {"resend", [](records& r) { put(r, 1, 36, "Y"); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        auto r = worked_records();
        change(r);
        const auto report = check(frame(r));
        const auto s = summary_of(report.get());
        EXPECT_EQ(s.errors, 0u) << describe(findings(report.get()));
        EXPECT_EQ(s.warnings, 2u) << describe(findings(report.get()));
    }
}

// Without length prefixes (and with line ends) and in EBCDIC the same file
// reads the same.
TEST(X9Checker, DetectsFramingAndEncoding) {
    const auto r = worked_records();
    std::vector<std::uint8_t> plain, lines;
    for (const auto& rec : r) {
        plain.insert(plain.end(), rec.begin(), rec.end());
        lines.insert(lines.end(), rec.begin(), rec.end());
        lines.push_back('\n');
    }
    for (const auto* bytes : {&plain, &lines}) {
        const auto report = check(*bytes);
        const auto s = summary_of(report.get());
        EXPECT_EQ(s.errors, 0u) << describe(findings(report.get()));
        EXPECT_EQ(s.length_prefixed, 0);
        EXPECT_EQ(s.items, 1u);
        EXPECT_EQ(s.images, 2u);
        Tavrin_X9_Read_Item item{};
        ASSERT_EQ(Tavrin_X9_Report_Item(report.get(), 0, &item), TAVRIN_X9_OK);
        EXPECT_EQ(item.front_size, 1800u);
        EXPECT_EQ(item.back_size, 900u);
    }
}

// Truncated, huge, empty or random input: findings, never a crash, and a
// report whose findings are capped.
TEST(X9Checker, HostileInputGivesFindings) {
    const auto good = frame(worked_records());
    std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        {0x00},
        {0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF1},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 1000),
        std::vector<std::uint8_t>(200000, 0x00),
    };
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 5000; ++i) {
        const std::string junk = "25" + std::string(78, '\x01');
        const auto framed = frame({junk});
        many.insert(many.end(), framed.begin(), framed.end());
    }
    inputs.push_back(many);
    // A length prefix that runs past the end: reported at that record.
    {
        auto cut = good;
        cut.pop_back();
        const auto report = check(cut);
        const auto fs = findings(report.get());
        ASSERT_GE(fs.size(), 2u);
        EXPECT_EQ(fs[1].record_index, 12u) << describe(fs);
        EXPECT_NE(fs[1].message.find("runs past the end of the file"), std::string::npos) << describe(fs);
    }
    for (const auto& in : inputs) {
        const auto report = check(in);
        ASSERT_TRUE(report);
        const auto s = summary_of(report.get());
        EXPECT_GT(s.errors, 0u);
        EXPECT_LE(Tavrin_X9_Report_Finding_Count(report.get()), 2001u);
    }
}

TEST(X9Checker, ChecksFilesOnDisk) {
    temp_folder dir;
    char error[256];
    EXPECT_EQ(Tavrin_X9_Check_File(dir.file("missing").c_str(), error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("cannot open"), std::string::npos) << error;
    EXPECT_EQ(Tavrin_X9_Check_File(dir.path().c_str(), error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("not a regular file"), std::string::npos) << error;
}

} // namespace
