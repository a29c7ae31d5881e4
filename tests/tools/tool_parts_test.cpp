// The tool's pure parts: the printed time text, the check digit, the order
// of formats and the numbering.
#include "image_set.h"
#include "micr_fields.h"
#include "scanner.h"

#include "exit_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace tavrin_scan {
namespace {

std::tm at(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

TEST(ValidationTime, IsTheDialogsTextWithACarriageReturn) {
    EXPECT_EQ(validation_time_text(at(2007, 3, 21, 14, 5)), "02:05 PM   March 21, 2007\r");
    EXPECT_EQ(validation_time_text(at(2026, 12, 1, 0, 0)), "12:00 AM   December 01, 2026\r");
    EXPECT_EQ(validation_time_text(at(2026, 9, 30, 12, 59)), "12:59 PM   September 30, 2026\r");
}

TEST(RoutingCheck, WeightsThreeSevenOne) {
    struct row {
        const char* routing;
        routing_check::verdict verdict;
        int expected;
    };
    using v = routing_check::verdict;
    for (const row& r :
         {row{"011000015", v::valid, -1}, row{"021000021", v::valid, -1}, row{"123456789", v::invalid, 0},
          row{"011000016", v::invalid, 5}, row{"12345A678", v::not_checked, -1}, row{"01100001", v::not_checked, -1},
          row{"0110000150", v::not_checked, -1}, row{"", v::not_checked, -1}}) {
        const auto c = check_routing(r.routing);
        EXPECT_EQ(c.result, r.verdict) << r.routing;
        EXPECT_EQ(c.expected_digit, r.expected) << r.routing;
    }
}

TEST(Formats, WrittenInAFixedOrderEachOnce) {
    EXPECT_EQ(writing_order({"g4", "bmp", "raw", "bmp"}),
              (std::vector<image_format>{image_format::raw, image_format::bmp, image_format::g4}));
    EXPECT_THROW(writing_order({"tiff", "g4"}), tool_error);
    EXPECT_THROW(writing_order({"png"}), tool_error);
}

TEST(Numbering, CountsOnlyTheDocumentsOfThePrefix) {
    EXPECT_EQ(output_folder::highest_number({}, "W"), 0);
    EXPECT_EQ(output_folder::highest_number({"W000003A.bmp", "W000010B.tif", "W000002A.raw"}, "W"), 10);
    EXPECT_EQ(output_folder::highest_number({"W000020.bmp", "W000021C.bmp", "W000022A.png", "X000030A.bmp",
                                             ".tavrin-scan-1-W000040A.bmp", "WA.bmp"},
                                            "W"),
              0);
    EXPECT_EQ(output_folder::highest_number({"scan-000005A.bmp", "W000009A.bmp"}, "scan-"), 5);
}

// Fault: a status added to or dropped from the tool without the README's
// table, which users read first.
TEST(ExitStatuses, TheReadmeListsTheToolsTable) {
    std::ifstream readme(TAVRIN_README);
    ASSERT_TRUE(readme) << TAVRIN_README;
    std::set<int> listed;
    bool in_table = false;
    const std::regex row(R"(^\| (\d+) \| .+ \|$)");
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("Exit statuses", 0) == 0) in_table = true;
        std::smatch m;
        if (in_table && std::regex_match(line, m, row)) listed.insert(std::stoi(m[1]));
        if (in_table && !listed.empty() && line.empty()) break;
    }
    std::set<int> statuses;
    for (const auto& m : exit_meanings()) statuses.insert(code(m.status));
    EXPECT_EQ(listed, statuses);
}

} // namespace
} // namespace tavrin_scan
