// The three queries through the virtual scanner: request bytes per type,
// answer layouts, refusals and failures.
#include "scanner_fixture.h"

#include "usb/transport.h"

#include <map>
#include <string>

namespace tavrin::test {
namespace {

// Each type and the selector byte the scanner is asked with.
const std::map<std::int32_t, std::uint8_t> info_types{
    {TAVRIN_INFO_MODEL, 0x30},        {TAVRIN_INFO_MODEL_NAME, 0x31}, {TAVRIN_INFO_FIRMWARE_VERSION, 0x32},
    {TAVRIN_INFO_FONT_VERSION, 0x33}, {TAVRIN_INFO_7, 0x34},          {TAVRIN_INFO_9, 0x35},
    {TAVRIN_INFO_12, 0x36},           {TAVRIN_INFO_13, 0x37},         {TAVRIN_INFO_14, 0x38}};
const std::map<std::int32_t, std::uint8_t> statistics_types{{TAVRIN_STAT_POWER_ON_RESETS, 0x1B},
                                                            {TAVRIN_STAT_INK_DOTS, 0x1C},
                                                            {TAVRIN_STAT_FORMS, 0x1D},
                                                            {TAVRIN_STAT_MICR_DOCUMENTS, 0x1E},
                                                            {TAVRIN_STAT_SCANNED_DOCUMENTS, 0x1F}};

class Queries : public scanner_fixture {
protected:
    void start_with(std::map<int, std::string> info, std::map<int, std::int32_t> counters, std::uint8_t status) {
        auto s = scenario_with({});
        s.info = std::move(info);
        s.counters = std::move(counters);
        s.status = status;
        start(std::move(s));
    }
};

TEST_F(Queries, InformationTypesSendTheirSelectorAndGiveTheWholeAnswer) {
    std::map<int, std::string> texts;
    for (auto [type, selector] : info_types) texts[type] = "text of type " + std::to_string(type);
    start_with(texts, {}, 0);
    for (std::int32_t type = -1; type <= 16; ++type) {
        SCOPED_TRACE(type);
        bus->clear_transfers();
        char text[TAVRIN_INFO_BUFFER_SIZE];
        std::memset(text, 0x77, sizeof text);
        auto it = info_types.find(type);
        if (it == info_types.end()) {
            EXPECT_EQ(Get_Scanner_Info(type, text), 0);
            EXPECT_EQ(text[0], 0);
            EXPECT_TRUE(bus->transfers().empty()) << "a refused type sends nothing";
            continue;
        }
        ASSERT_EQ(Get_Scanner_Info(type, text), 1);
        EXPECT_EQ(sent(), (std::vector<bytes>{{0x1B, 0x03, 0x1B, 0x3F, it->second}}));
        const std::string& want = texts[type];
        std::size_t length = want.size() + 4; // lead, count, byte 2, text, ETX
        EXPECT_EQ(static_cast<std::uint8_t>(text[1]), length - 3);
        EXPECT_STREQ(text + TAVRIN_INFO_TEXT_OFFSET, want.c_str());
        EXPECT_EQ(text[length - 1], 0) << "the ETX becomes 0";
        EXPECT_EQ(text[length], 0);
        EXPECT_EQ(text[length + 1], 0x77) << "nothing written after the answer";
    }
}

// Six bytes whose text is 'AB': three header bytes, A, B, 0, 0.
TEST_F(Queries, SixByteAnswerGivesHeaderTextAndTwoZeros) {
    start_with({{0, "AB"}}, {}, 0);
    char text[TAVRIN_INFO_BUFFER_SIZE] = {};
    ASSERT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 1);
    const char want[] = {0x02, 0x03, 0x30, 'A', 'B', 0, 0};
    EXPECT_EQ(std::memcmp(text, want, sizeof want), 0);
}

TEST_F(Queries, CountersArriveLittleEndianAndSigned) {
    start_with({}, {{0, 513}, {9, -1}, {11, 0x12345678}, {16, -2147483647 - 1}, {24, 7}}, 0);
    const std::map<std::int32_t, std::int32_t> want{
        {0, 513}, {9, -1}, {11, 0x12345678}, {16, -2147483647 - 1}, {24, 7}};
    for (auto [type, selector] : statistics_types) {
        SCOPED_TRACE(type);
        bus->clear_transfers();
        std::int32_t value = 99;
        ASSERT_EQ(Get_Scanner_Statistics(type, &value), 1);
        EXPECT_EQ(value, want.at(type));
        EXPECT_EQ(sent(), (std::vector<bytes>{{0x1B, 0x03, 0x1B, 0x3F, selector}}));
    }
    // The bytes on the wire for 513 are 01 02 00 00.
    bus->clear_transfers();
    std::int32_t value = 0;
    ASSERT_EQ(Get_Scanner_Statistics(TAVRIN_STAT_POWER_ON_RESETS, &value), 1);
    EXPECT_EQ(bus->transfers().back().data, (bytes{0x01, 0x02, 0x00, 0x00}));
}

TEST_F(Queries, RefusedCounterTypesSendNothingAndClearTheValue) {
    start_with({}, {}, 0);
    for (std::int32_t type : {-1, 1, 5, 10, 17, 25, 0x1B}) {
        std::int32_t value = 99;
        EXPECT_EQ(Get_Scanner_Statistics(type, &value), 0) << type;
        EXPECT_EQ(value, 0) << type;
    }
    EXPECT_TRUE(bus->transfers().empty());
}

TEST_F(Queries, StatusIsSignExtended) {
    for (auto [byte, want] : {std::pair<std::uint8_t, std::int32_t>{0x85, -123}, {0xFF, -1}, {0x7F, 127}, {0x00, 0}}) {
        start_with({}, {}, byte);
        std::int32_t status = 99;
        ASSERT_EQ(Get_Scanner_Status(0, &status), 1);
        EXPECT_EQ(status, want);
        EXPECT_EQ(sent(), (std::vector<bytes>{{0x1B, 0x03, 0x05}}));
    }
}

TEST_F(Queries, StatusOfAnotherTypeLeavesTheCallersValue) {
    start_with({}, {}, 0x85);
    std::int32_t status = 99;
    EXPECT_EQ(Get_Scanner_Status(1, &status), 0);
    EXPECT_EQ(Get_Scanner_Status(-1, &status), 0);
    EXPECT_EQ(status, 99);
    EXPECT_TRUE(bus->transfers().empty());
}

TEST_F(Queries, WithNoScannerOpenEveryQueryFailsAndLastResultIsZero) {
    start_with({{0, "M"}}, {}, 0);
    char text[TAVRIN_INFO_BUFFER_SIZE];
    ASSERT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 1);
    bus->set_devices(usb::interface_class::primary, {});
    ASSERT_EQ(Init_Scanner(nullptr), 0);
    bus->clear_transfers();
    std::int32_t value = 99, status = 99;
    EXPECT_EQ(Get_Scanner_Info(TAVRIN_INFO_MODEL, text), 0);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(Get_Scanner_Statistics(TAVRIN_STAT_POWER_ON_RESETS, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Get_Scanner_Status(0, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(bus->transfers().empty());
}

// Each transfer of each query spoiled in each way: 0 with a cleared output,
// within the transfers' timeouts, and the next query after a new
// Init_Scanner works.
TEST_F(Queries, FaultOnEveryTransferFailsTheQueryAndTheNextOneWorks) {
    enum class query { info, statistics, status };
    const std::vector<virt::fault_kind> out_faults{virt::fault_kind::time_out, virt::fault_kind::fail,
                                                   virt::fault_kind::vanish};
    const std::vector<virt::fault_kind> in_faults{virt::fault_kind::time_out, virt::fault_kind::fail,
                                                  virt::fault_kind::come_short, virt::fault_kind::vanish};
    auto run = [](query q, std::int32_t& out) {
        char text[TAVRIN_INFO_BUFFER_SIZE];
        switch (q) {
        case query::info: {
            int r = Get_Scanner_Info(TAVRIN_INFO_MODEL, text);
            out = static_cast<unsigned char>(text[0]);
            return r;
        }
        case query::statistics: return Get_Scanner_Statistics(TAVRIN_STAT_POWER_ON_RESETS, &out);
        case query::status: return Get_Scanner_Status(0, &out);
        }
        return -1;
    };
    for (query q : {query::info, query::statistics, query::status}) {
        for (std::size_t transfer : {0u, 1u}) {
            for (auto kind : transfer == 0 ? out_faults : in_faults) {
                SCOPED_TRACE(::testing::Message() << "query " << static_cast<int>(q) << " transfer " << transfer
                                                  << " fault " << static_cast<int>(kind));
                start_with({{0, "MODEL"}}, {{0, 0x01020304}}, 0x85);
                std::size_t first = 0;
                bool armed = false;
                bus->set_fault_hook([&](const virt::transfer_record&, std::size_t index) {
                    if (!armed) {
                        armed = true;
                        first = index;
                    }
                    virt::transfer_fault f;
                    if (index == first + transfer) {
                        f.kind = kind;
                        // Short of a whole answer: the one status byte cannot come in part.
                        f.bytes = q == query::status ? 0 : 1;
                    }
                    return f;
                });
                std::int64_t before = bus->now_ms();
                std::int32_t out = 99;
                EXPECT_EQ(run(q, out), 0);
                EXPECT_EQ(out, 0);
                // No more than the request's and two answer transfers' timeouts.
                EXPECT_LE(bus->now_ms() - before, 3 * 10000);

                bus->set_fault_hook({});
                if (kind == virt::fault_kind::vanish) plug();
                ASSERT_EQ(Init_Scanner(nullptr), 1);
                EXPECT_EQ(run(q, out), 1);
                EXPECT_NE(out, 0);
            }
        }
    }
}

} // namespace
} // namespace tavrin::test
