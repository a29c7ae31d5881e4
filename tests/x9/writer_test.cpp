// The writer: the worked example byte for byte, round trips through the
// reader, bundles and their totals, both character sets, refused items and
// profiles, and a write that fails.
#include "x9_fixture.h"

#include "temp_folder.h"

#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

using namespace tavrin::x9::testing;
using tavrin::testing::temp_folder;

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::vector<std::uint8_t> written(Tavrin_X9_Writer* w, const temp_folder& dir, const char* name = "out.x9") {
    char error[512];
    const std::string path = dir.file(name).string();
    EXPECT_EQ(Tavrin_X9_Writer_Write(w, path.c_str(), error, sizeof error), TAVRIN_X9_OK) << error;
    return read_bytes(path);
}

// The worked one-cheque file, every record as the sheet prints it.
TEST(X9Writer, WritesTheWorkedExampleByteForByte) {
    temp_folder dir;
    auto w = open_writer(worked_profile());
    owned_item item;
    char error[256];
    ASSERT_EQ(add_item(w.get(), item, error, sizeof error), TAVRIN_X9_OK) << error;
    const auto bytes = written(w.get(), dir);

    const std::string fixed52 =
        "521234567802024031501000000000000001" + std::string(48, ' ') + "0" + std::string(16, ' ') + "000000000";
    const std::vector<std::string> expected = {
        "0135T987654320123456780202403151430NCLEARING BANK     EXAMPLE BANK      AUS     ",
        "100198765432012345678020240315202403151430IG00000001OPS DESK      5555550100    ",
        "200198765432012345678020240315202403150000000001000101                          ",
        "25         001234 021000021           12345678/0000012500000000000000001G 1Y010B",
        "261123456780202403150000000000000015550001234        00042               Y20    ",
        "50112345678020240315000000018000000                     0         0             ",
        fixed52 + "0001800" + text(item.front),
        "50112345678020240315000000009001000                     0         0             ",
        fixed52 + "0000900" + text(item.back),
        "70000100000001250000000001250000002                    0                        ",
        "900000010000000100000000012500000000002EXAMPLE BANK              0              ",
        "9900000100000012000000010000000000012500OPS DESK      55555501000               ",
    };
    EXPECT_EQ(bytes.size(), 3782u);
    const auto records = unframe(bytes);
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(records[i], expected[i]) << "record " << i + 1;
    EXPECT_EQ(frame(records), bytes); // nothing but prefixed records
}

// With a 54 after each 52 the record count grows by two and nothing else.
TEST(X9Writer, AnalysisRecordFollowsItsImageData) {
    temp_folder dir;
    auto w = open_writer(worked_profile());
    owned_item item;
    item.front_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
    item.back_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
    ASSERT_EQ(add_item(w.get(), item, nullptr, 0), TAVRIN_X9_OK);
    const auto records = unframe(written(w.get(), dir));
    ASSERT_EQ(records.size(), 14u);
    const std::string analysis = "542002222222" + std::string(13, ' ') + "00000000000000" + std::string(41, ' ');
    EXPECT_EQ(records[7], analysis);
    EXPECT_EQ(records[10], analysis);
    EXPECT_EQ(records[13].substr(8, 8), "00000014");
    EXPECT_EQ(records[11].substr(0, 35), "70000100000001250000000001250000002");
}

struct varied_item {
    const char* routing;
    const char* on_us;
    const char* aux;
    const char* epc;
    std::int64_t amount;
    int micr_valid;
};

// Items of every shape: written, read back, every field and image byte equal;
// bundles split at the profile's count with balanced totals.
TEST(X9Writer, RoundTripOverSeveralBundles) {
    const varied_item cases[] = {
        {"021000021", "12345678/", "001234", "", 12500, TAVRIN_X9_MICR_GOOD},
        {"011000015", "4455/1234", "", "", 1, TAVRIN_X9_MICR_GOOD},
        {"0110-0001-5", "", "", "", 9999999999, TAVRIN_X9_MICR_GOOD_FIELD_MISSING},
        {"053000196", "12*4-56/", "000099", "4", 700, TAVRIN_X9_MICR_READ_ERROR},
        {"121000358", "98765432101234567/12", "123456789012345", "", 31415, TAVRIN_X9_MICR_NOT_REPORTED},
    };
    for (const char* encoding : {"ascii", "ebcdic"}) {
        SCOPED_TRACE(encoding);
        temp_folder dir;
        std::string profile = worked_profile();
        profile.replace(profile.find("\"ascii\""), 7, std::string("\"") + encoding + "\"");
        profile.insert(1, "\"items_per_bundle\": 2, \"first_item_sequence\": 41, ");
        auto w = open_writer(profile);
        std::vector<owned_item> items(std::size(cases));
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].routing = cases[i].routing;
            items[i].on_us = cases[i].on_us;
            items[i].aux = cases[i].aux;
            items[i].epc = cases[i].epc;
            items[i].amount = cases[i].amount;
            items[i].micr_valid = cases[i].micr_valid;
            items[i].front = g4_tiff(200 + 70000 * i, static_cast<std::uint8_t>(i)); // past 64 KiB too
            items[i].back = g4_tiff(300 + i, static_cast<std::uint8_t>(0xF0 + i));
            if (i == 3) items[i].back_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
            char error[256];
            ASSERT_EQ(add_item(w.get(), items[i], error, sizeof error), TAVRIN_X9_OK) << error;
            total += static_cast<std::uint64_t>(cases[i].amount);
        }
        const auto bytes = written(w.get(), dir);
        const auto report = check(bytes);
        ASSERT_TRUE(report);
        const auto fs = findings(report.get());
        const auto s = summary_of(report.get());
        EXPECT_EQ(s.errors, 0u) << describe(fs);
        EXPECT_EQ(s.encoding, std::string(encoding) == "ascii" ? TAVRIN_X9_ENCODING_ASCII : TAVRIN_X9_ENCODING_EBCDIC);
        EXPECT_EQ(s.cash_letters, 1u);
        EXPECT_EQ(s.bundles, 3u);
        EXPECT_EQ(s.items, items.size());
        EXPECT_EQ(s.images, 2 * items.size());
        EXPECT_EQ(s.total_cents, total);
        ASSERT_EQ(Tavrin_X9_Report_Item_Count(report.get()), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            Tavrin_X9_Read_Item r{};
            ASSERT_EQ(Tavrin_X9_Report_Item(report.get(), i, &r), TAVRIN_X9_OK);
            std::string routing = cases[i].routing;
            std::erase(routing, '-');
            EXPECT_EQ(r.routing, routing);
            EXPECT_STREQ(r.on_us, cases[i].on_us);
            EXPECT_STREQ(r.aux_on_us, cases[i].aux);
            EXPECT_STREQ(r.epc, cases[i].epc);
            EXPECT_EQ(r.amount_cents, cases[i].amount);
            EXPECT_EQ(r.micr_valid, cases[i].micr_valid);
            EXPECT_EQ(r.sequence, std::string(13, '0') + std::to_string(41 + i));
            EXPECT_EQ(r.bundle, i / 2 + 1);
            EXPECT_EQ(std::vector<std::uint8_t>(r.front, r.front + r.front_size), items[i].front);
            EXPECT_EQ(std::vector<std::uint8_t>(r.back, r.back + r.back_size), items[i].back);
        }
        // Each bundle's control: its count, total and MICR-valid total.
        std::vector<std::string> controls;
        const auto records = unframe(bytes);
        for (const auto& r : records)
            if (r.size() == 80 && (r[0] == '7' || static_cast<unsigned char>(r[0]) == 0xF7)) controls.push_back(r);
        ASSERT_EQ(controls.size(), 3u);
        if (std::string(encoding) == "ascii") {
            EXPECT_EQ(controls[0].substr(2, 33), "000200000001250100000001250100004");
            EXPECT_EQ(controls[1].substr(2, 33), "000201000000069900000000000000004");
            EXPECT_EQ(controls[2].substr(2, 33), "000100000003141500000000000000002");
        }
    }
}

// The same items in EBCDIC and ASCII: the same records, byte for byte once
// the character parts are translated; image bytes never translated.
TEST(X9Writer, EbcdicAndAsciiGiveTheSameRecords) {
    temp_folder dir;
    std::vector<std::vector<std::string>> files;
    owned_item item;
    for (const char* encoding : {"ascii", "ebcdic"}) {
        std::string profile = worked_profile();
        profile.replace(profile.find("\"ascii\""), 7, std::string("\"") + encoding + "\"");
        auto w = open_writer(profile);
        ASSERT_EQ(add_item(w.get(), item, nullptr, 0), TAVRIN_X9_OK);
        files.push_back(unframe(written(w.get(), dir, encoding)));
    }
    const auto& ascii = files[0];
    const auto& ebcdic = files[1];
    ASSERT_EQ(ascii.size(), ebcdic.size());
    EXPECT_EQ(std::string_view(ebcdic[0]).substr(0, 5), "\xF0\xF1\xF3\xF5\xE3");
    const std::string_view a = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ/";
    const std::string_view e = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\x40\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9"
                               "\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\x61";
    for (std::size_t r = 0; r < ascii.size(); ++r) {
        ASSERT_EQ(ascii[r].size(), ebcdic[r].size()) << "record " << r + 1;
        const bool image = ascii[r].compare(0, 2, "52") == 0;
        const std::size_t chars = image ? 117 : ascii[r].size();
        for (std::size_t i = 0; i < chars; ++i) {
            const auto at = a.find(ascii[r][i]);
            ASSERT_NE(at, std::string_view::npos) << "record " << r + 1 << " byte " << i;
            EXPECT_EQ(ebcdic[r][i], e[at]) << "record " << r + 1 << " byte " << i;
        }
        EXPECT_EQ(ascii[r].substr(chars), ebcdic[r].substr(chars));
    }
}

struct refusal_case {
    const char* name;
    void (*change)(owned_item&);
    const char* reason;
};

// Every item that cannot be represented, refused with its reason; the
// writer goes on taking good items.
TEST(X9Writer, RefusesItemsWithTheReason) {
    const refusal_case cases[] = {
        {"no routing", [](owned_item& i) { i.routing = ""; }, "no routing number"},
        {"short routing", [](owned_item& i) { i.routing = "02100002"; }, "is not 9 digits"},
        {"routing with a letter", [](owned_item& i) { i.routing = "02100002X"; }, "is not 9 digits"},
        {"check digit", [](owned_item& i) { i.routing = "123456789"; }, "fails the check digit (expected 0)"},
        {"zero routing", [](owned_item& i) { i.routing = "000000000"; }, "all zeros"},
        {"no amount", [](owned_item& i) { i.has_amount = false; }, "no amount"},
        {"zero amount", [](owned_item& i) { i.amount = 0; }, "amount is zero"},
        {"negative amount", [](owned_item& i) { i.amount = -5; }, "amount is negative"},
        {"eleven digits", [](owned_item& i) { i.amount = 10000000000; }, "more than 10 digits"},
        {"long on-us", [](owned_item& i) { i.on_us = "123456789012345678901"; }, "longer than 20"},
        {"on-us letter", [](owned_item& i) { i.on_us = "1234D"; }, "holds characters other than"},
        {"long aux on-us", [](owned_item& i) { i.aux = "1234567890123456"; }, "longer than 15"},
        {"epc", [](owned_item& i) { i.epc = "44"; }, "external processing code"},
        {"micr valid", [](owned_item& i) { i.micr_valid = 5; }, "MICR valid indicator 5"},
        {"no front", [](owned_item& i) { i.front.clear(); }, "no front image"},
        {"not a tiff", [](owned_item& i) { i.front.assign(500, 'x'); }, "front image: not a TIFF file"},
        {"big-endian", [](owned_item& i) { i.back = g4_tiff(400, 0, false); }, "back image: big-endian"},
        {"not G4", [](owned_item& i) { i.back = g4_tiff(400, 0, true, 1); }, "compression 1, not CCITT Group 4"},
        {"strip cut", [](owned_item& i) { i.front.resize(i.front.size() - 1); }, "strip lies outside the file"},
        {"analysis code",
         [](owned_item& i) {
             i.front_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
             i.front_analysis->piggyback = 3;
         },
         "front image analysis: piggyback is 3, not 0, 1 or 2"},
        {"quality passed with a condition",
         [](owned_item& i) {
             i.back_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
             i.back_analysis->excessive_skew = 1;
         },
         "back image analysis: global_quality 2 (none reported)"},
        {"usability not run with a result",
         [](owned_item& i) {
             i.front_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
             i.front_analysis->usability_micr_line = 2;
         },
         "global_usability 0 (not run)"},
        {"bank test without results",
         [](owned_item& i) {
             i.front_analysis = std::make_unique<Tavrin_X9_Image_Analysis>(passed_analysis());
             i.front_analysis->bank_specific_test = 1;
         },
         "user_field is empty"},
    };
    auto w = open_writer(worked_profile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owned_item item;
        c.change(item);
        char error[256] = "unchanged";
        EXPECT_EQ(add_item(w.get(), item, error, sizeof error), TAVRIN_X9_ITEM_REFUSED);
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(Tavrin_X9_Writer_Item_Count(w.get()), 0u);
    owned_item good;
    EXPECT_EQ(add_item(w.get(), good, nullptr, 0), TAVRIN_X9_OK);
    EXPECT_EQ(Tavrin_X9_Writer_Item_Count(w.get()), 1u);
}

// A refused profile names its member and what is wrong with it.
TEST(X9Writer, RefusesProfilesNamingTheMember) {
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "must be a JSON object"},
        {"{", "not JSON"},
        {R"({"destination_name": "X", "origin_routing": "123456780", "origin_name": "Y"})",
         "destination_routing: missing (required)"},
        {R"({"destination_routing": "987654320", "destination_name": "X", "origin_routing": "123456780",
             "origin_name": "Y", "item_per_bundle": 5})",
         "item_per_bundle: unknown member (known: destination_routing"},
        {R"({"destination_routing": "987654321", "destination_name": "X", "origin_routing": "123456780",
             "origin_name": "Y"})",
         "destination_routing: routing number 987654321 fails the check digit (expected 0)"},
        {R"({"destination_routing": "987654320", "destination_name": "X", "origin_routing": "123456780",
             "origin_name": "Y", "items_per_bundle": 0})",
         "items_per_bundle: must be an integer from 1 to 9999"},
        {R"({"destination_routing": "987654320", "destination_name": "X", "origin_routing": "123456780",
             "origin_name": "Y", "business_date": "20240231"})",
         "business_date: '20240231' is not a date"},
        {R"({"destination_routing": "987654320", "destination_name": "X", "origin_routing": "123456780",
             "origin_name": "Y", "encoding": "utf8"})",
         "encoding: must be \"ebcdic\" or \"ascii\""},
        {R"({"destination_routing": "987654320", "destination_name": "A NAME LONGER THAN 18",
             "origin_routing": "123456780", "origin_name": "Y"})",
         "destination_name: 'A NAME LONGER THAN 18' is longer than 18 characters"},
        {R"({"destination_routing": "987654320", "destination_name": "X", "origin_routing": "123456780",
             "origin_name": "Y", "test_file": "yes"})",
         "test_file: must be true or false"},
    };
    for (const auto& [profile, reason] : cases) {
        char error[512] = "";
        EXPECT_EQ(Tavrin_X9_Writer_Open(profile.c_str(), error, sizeof error), nullptr) << profile;
        EXPECT_NE(std::string(error).find(reason), std::string::npos) << error;
    }
}

// Defaults: EBCDIC, test file, level 35, today's dates, an ID from the date
// and time; the file passes the checker.
TEST(X9Writer, ProfileDefaultsMakeAValidFile) {
    temp_folder dir;
    auto w = open_writer(
        R"({"destination_routing": "987654320", "destination_name": "X", "origin_routing": "123456780", "origin_name": "Y"})");
    owned_item item;
    ASSERT_EQ(add_item(w.get(), item, nullptr, 0), TAVRIN_X9_OK);
    const auto bytes = written(w.get(), dir);
    const auto report = check(bytes);
    const auto s = summary_of(report.get());
    EXPECT_EQ(s.errors, 0u) << describe(findings(report.get()));
    EXPECT_EQ(s.warnings, 0u) << describe(findings(report.get()));
    EXPECT_EQ(s.encoding, TAVRIN_X9_ENCODING_EBCDIC);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 4, 5), "\xF0\xF1\xF3\xF5\xE3");
}

// A DSTU X9.37-2003 file leaves the later credit total indicators blank
// and still checks clean.
TEST(X9Writer, Dstu2003LevelLeavesCreditTotalsBlank) {
    temp_folder dir;
    std::string profile = worked_profile();
    profile.insert(1, "\"standard_level\": \"03\", ");
    auto w = open_writer(profile);
    owned_item item;
    ASSERT_EQ(add_item(w.get(), item, nullptr, 0), TAVRIN_X9_OK);
    const auto bytes = written(w.get(), dir);
    const auto records = unframe(bytes);
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records[0].substr(2, 2), "03");
    EXPECT_EQ(records[9][55], ' ');
    EXPECT_EQ(records[10][65], ' ');
    EXPECT_EQ(records[11][64], ' ');
    EXPECT_EQ(summary_of(check(bytes).get()).errors, 0u);
}

// A write that cannot finish leaves what stood at the path and no
// temporary file; no items, nothing is written.
TEST(X9Writer, FailedWriteLeavesNothingBehind) {
    temp_folder dir;
    auto w = open_writer(worked_profile());
    char error[512];
    const auto target = dir.file("taken");
    EXPECT_EQ(Tavrin_X9_Writer_Write(w.get(), target.c_str(), error, sizeof error), TAVRIN_X9_NO_ITEMS);
    EXPECT_FALSE(std::filesystem::exists(target));

    owned_item item;
    ASSERT_EQ(add_item(w.get(), item, nullptr, 0), TAVRIN_X9_OK);
    std::filesystem::create_directory(target);
    std::ofstream(target / "keep") << "kept";
    EXPECT_EQ(Tavrin_X9_Writer_Write(w.get(), target.c_str(), error, sizeof error), TAVRIN_X9_FILE_FAILED);
    EXPECT_NE(std::string(error).find("cannot rename"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(target / "keep"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    const auto missing = dir.file("no-folder/out.x9");
    EXPECT_EQ(Tavrin_X9_Writer_Write(w.get(), missing.c_str(), error, sizeof error), TAVRIN_X9_FILE_FAILED);
    EXPECT_NE(std::string(error).find("cannot create"), std::string::npos) << error;
}

} // namespace
