// Scanner_Cmd and Set_Validation through the virtual scanner: the bytes the
// scanner receives, the fields each command writes, the mends, and the fault
// table.
#include "scanner_bytes.h"
#include "scanner_fixture.h"

#include "commands/capture.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tavrin::test {
namespace {

using testing::micr_code;
using testing::micr_scan_code;
using testing::scan_after_micr_code;
using testing::scan_code;

bytes framed(std::uint8_t code) { return testing::document_request(code); }
// b = 104, W = 2527 rounded down to 2520.
bytes upload(std::uint8_t side, std::uint16_t columns) { return testing::upload_request(side, 104, 2520, columns); }
const bytes& reset_bytes = testing::reset_request;

// A scan answer as the scanner would send it, ETX and all, with A pixels a
// column and C columns.
bytes scan_answer_bytes(std::uint16_t a, std::uint16_t c) { return testing::scan_answer(c, a); }

class DocumentCommands : public scanner_fixture {
protected:
    // Puts `answer` in place of the next IN transfer that follows the OUT
    // whose last byte is `after_code`.
    void replace_answer_after(std::uint8_t after_code, const bytes& answer) {
        auto armed = std::make_shared<bool>(false);
        bus->set_fault_hook([armed, after_code, answer](const virt::transfer_record& t, std::size_t) {
            virt::transfer_fault f;
            if (t.address == virt::command_address) {
                *armed = t.data.size() == 5 && t.data.back() == after_code;
            } else if (*armed) {
                *armed = false;
                f.kind = virt::fault_kind::replace;
                f.data = answer;
            }
            return f;
        });
    }

    // The capture buffers hold exactly the document's fetched bytes, then zeros.
    void expect_captured(const virt::document& d, const Scan_Results& r) {
        std::size_t fetched = std::size_t{104} * d.front.width / 64 * 64;
        auto front = expected_side(d.front, false);
        auto back = expected_side(d.back, true);
        const auto& st = commands();
        EXPECT_TRUE(
            std::equal(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(fetched), st.front_capture.begin()));
        EXPECT_TRUE(
            std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(fetched), st.back_capture.begin()));
        EXPECT_TRUE(std::all_of(st.front_capture.begin() + static_cast<std::ptrdiff_t>(fetched), st.front_capture.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(st.back_capture.begin() + static_cast<std::ptrdiff_t>(fetched), st.back_capture.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(st.captured_columns, static_cast<int>(fetched / 104));
        EXPECT_EQ(r.image_columns, d.front.width);
        EXPECT_EQ(r.scan_columns, d.front.width);
        EXPECT_EQ(r.transfer_columns, static_cast<std::int32_t>(fetched / 104));
        EXPECT_EQ(r.column_pixels, 832);
        EXPECT_EQ(r.sides_scanned, 2);
        EXPECT_EQ(r.scan_code, 'p');
    }
};

TEST_F(DocumentCommands, ValidationTextOfEightyIsKeptAndEightyOneRefused) {
    start(scenario_with({}));
    std::string eighty(80, 'x');
    ASSERT_EQ(Set_Validation(eighty.c_str()), 1);
    EXPECT_EQ(Set_Validation(std::string(81, 'y').c_str()), 0);
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_PRINT, 0, &r), 1);
    EXPECT_EQ(model->printed(), std::vector<std::string>{eighty});
    EXPECT_EQ(Set_Validation(""), 1);
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_PRINT, 0, &r), 0) << "an empty text prints nothing";
}

TEST_F(DocumentCommands, PrintCommandsNeedATextAndSendNothingWithout) {
    start(scenario_with({noise_document(100, 1)}));
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_PRINT, 0, &r), 0);
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &r), 0);
    EXPECT_TRUE(bus->transfers().empty());
    EXPECT_EQ(model->documents_left(), 1u) << "command 7 never scans without a text";
}

TEST_F(DocumentCommands, CommandsOutsideTheTableStoreCommandAndOptionOnly) {
    start(scenario_with({noise_document(100, 1)}));
    ASSERT_EQ(Set_Validation("AB"), 1);
    for (std::int32_t command : {3, 5, 0, 8, -1}) {
        auto r = sentinel_results();
        EXPECT_EQ(Scanner_Cmd(command, 7, &r), 0);
        auto want = sentinel_results();
        want.command = command;
        want.option = 7;
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0) << command;
    }
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_PRINT, 0, nullptr), 0);
    EXPECT_TRUE(bus->transfers().empty());
}

TEST_F(DocumentCommands, PrintOnePacketSendsPrefixlessFrameAndWritesNoField) {
    start(scenario_with({}));
    ASSERT_EQ(Set_Validation("AB"), 1);
    auto r = sentinel_results();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_PRINT, 3, &r), 1);
    EXPECT_EQ(sent(), (std::vector<bytes>{{0x1B, 0x03, 0x41, 0x42}}));
    EXPECT_EQ(outs()[0].timeout_ms, 1000);
    auto want = sentinel_results();
    want.command = 1;
    want.option = 3;
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    EXPECT_EQ(model->printed(), std::vector<std::string>{"AB"});
}

TEST_F(DocumentCommands, ScanMicrPrintSequenceByteForByte) {
    auto doc = noise_document(1233, 7);
    start(scenario_with({doc}));
    ASSERT_EQ(Set_Validation("AB"), 1);
    auto r = sentinel_results();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &r), 1);
    EXPECT_EQ(sent(), (std::vector<bytes>{{0x1B, 0x03, 0x13},
                                          {0x41, 0x42},
                                          framed(micr_scan_code),
                                          framed(scan_after_micr_code),
                                          upload(0x31, 1233),
                                          upload(0x32, 1233)}));
    std::vector<int> timeouts;
    for (auto& t : outs()) timeouts.push_back(t.timeout_ms);
    EXPECT_EQ(timeouts, (std::vector<int>{1000, 1000, 10000, 10000, 1000, 1000}));
    EXPECT_EQ(model->printed(), std::vector<std::string>{"AB"});

    // Pieces: 31 of 4096, one of 1024, three of 64, per side, from 0x86.
    std::vector<std::size_t> pieces;
    for (auto& t : bus->transfers())
        if (t.address == virt::image_address) {
            pieces.push_back(t.requested);
            EXPECT_EQ(t.timeout_ms, 10000);
        }
    std::vector<std::size_t> side(31, 4096);
    side.insert(side.end(), {1024, 64, 64, 64});
    std::vector<std::size_t> both = side;
    both.insert(both.end(), side.begin(), side.end());
    EXPECT_EQ(pieces, both);

    EXPECT_EQ(r.micr_status, TAVRIN_MICR_GOOD);
    EXPECT_STREQ(r.micr_text, doc.micr.c_str());
    EXPECT_EQ(r.answer_byte7, virt::scan_answer_byte7);
    EXPECT_EQ(r.answer_byte8, virt::scan_answer_byte8);
    expect_captured(doc, r);
    EXPECT_EQ(r.spare1[0], sentinel);
    EXPECT_EQ(r.spare1[1], sentinel);
    EXPECT_EQ(r.spare2, sentinel);
}

// The scanner needs 200 ms after the scan request that follows a MICR read,
// and the capture waits 100 ms before its first upload request.
TEST_F(DocumentCommands, PausesShowOnSimulatedTime) {
    start(scenario_with({noise_document(300, 1), noise_document(300, 2)}));
    auto r = sentinel_results();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, &r), 1);
    auto log = bus->transfers();
    auto gap_after = [&](const bytes& out) -> std::optional<std::int64_t> {
        for (std::size_t i = 0; i + 1 < log.size(); ++i)
            if (log[i].address == virt::command_address && log[i].data == out)
                return log[i + 1].start_ms - log[i].end_ms;
        return std::nullopt;
    };
    auto gap_before = [&](const bytes& out) -> std::optional<std::int64_t> {
        for (std::size_t i = 1; i < log.size(); ++i)
            if (log[i].address == virt::command_address && log[i].data == out)
                return log[i].start_ms - log[i - 1].end_ms;
        return std::nullopt;
    };
    EXPECT_EQ(gap_after(framed(scan_after_micr_code)), 200);
    EXPECT_EQ(gap_after(framed(micr_scan_code)), 0);
    EXPECT_EQ(gap_before(upload(0x31, 300)), 100);
    EXPECT_EQ(gap_before(upload(0x32, 300)), 0);

    bus->clear_transfers();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 1);
    log = bus->transfers();
    EXPECT_EQ(gap_after(framed(scan_code)), 0) << "a scan alone does not pause before its answer";
}

// Commands 2, 4 and 6 one after another: the requests each sends, what it
// reads, and the field of the step it does not take left alone.
TEST_F(DocumentCommands, MicrReadAndScanSequences) {
    struct step {
        std::int32_t command;
        std::vector<bytes> sent;
        bool reads_micr;
        bool captures;
        std::int32_t Scan_Results::*untouched;
    };
    auto doc = noise_document(400, 3);
    start(scenario_with({doc, doc, doc}));
    const step steps[] = {
        {2, {framed(micr_code)}, true, false, &Scan_Results::scan_code},
        {4, {framed(scan_code), upload(0x31, 400), upload(0x32, 400)}, false, true, &Scan_Results::micr_status},
        {6,
         {framed(micr_scan_code), framed(scan_after_micr_code), upload(0x31, 400), upload(0x32, 400)},
         false,
         true,
         nullptr},
    };
    for (const step& c : steps) {
        SCOPED_TRACE(::testing::Message() << "command " << c.command);
        bus->clear_transfers();
        auto r = sentinel_results();
        ASSERT_EQ(Scanner_Cmd(c.command, 0, &r), 1);
        EXPECT_EQ(sent(), c.sent);
        if (c.reads_micr) {
            EXPECT_STREQ(r.micr_text, doc.micr.c_str());
        }
        if (c.captures) expect_captured(doc, r);
        if (c.untouched != nullptr) {
            EXPECT_EQ(r.*c.untouched, sentinel);
        }
    }
}

TEST_F(DocumentCommands, MisreadFailsMicrButScanWithMicrGoesOn) {
    auto misread = noise_document(200, 4);
    misread.micr_status = "1";
    start(scenario_with({misread, misread}));
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_MICR, 0, &r), 0);
    EXPECT_EQ(r.micr_status, 0x31);
    EXPECT_STREQ(r.micr_text, "");

    r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, &r), 1);
    EXPECT_EQ(r.micr_status, 0x31);
    EXPECT_STREQ(r.micr_text, "");
    expect_captured(misread, r);
}

TEST_F(DocumentCommands, MicrLineLongerThanTheFieldIsRefused) {
    auto fits = noise_document(64, 1, std::string(159, '3'));
    auto too_long = noise_document(64, 2, std::string(160, '3'));
    start(scenario_with({fits, too_long, too_long}));
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_MICR, 0, &r), 1);
    EXPECT_EQ(std::string(r.micr_text), std::string(159, '3'));
    r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_MICR, 0, &r), 0);
    EXPECT_EQ(r.micr_status, TAVRIN_MICR_TOO_LONG);
    EXPECT_STREQ(r.micr_text, "");
    r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR, 0, &r), 1) << "command 6 ignores the MICR step";
    EXPECT_EQ(r.micr_status, TAVRIN_MICR_TOO_LONG) << "the caller sees the refusal, not a good read";
    EXPECT_STREQ(r.micr_text, "");
    // As the test program hands it on: Parse_MICR refuses it.
    MICR_Parsed p{};
    p.micr_status = r.micr_status;
    EXPECT_EQ(Parse_MICR(r.micr_text, 0, &p), 0);
}

// A scan answer the host refuses fails command 4 before the capture. One
// that is malformed (wrong length or count) is drained and followed by a
// reset; a wrong scan code, or fewer than eight pixels a column, fails
// without one. The scan code is written only once the answer's frame is
// good, the field after the refused one never.
struct refused_scan_answer {
    const char* name;
    virt::scan_answer_fault fault;         // spoiled by the model, or
    std::optional<bytes> answer;           // put in place of the answer
    bool resets;                           // drained, then reset
    std::int32_t scan_code;                // what r.scan_code holds after
    std::int32_t Scan_Results::*untouched; // a field left as it was, if any
};

class RefusedScanAnswer : public DocumentCommands, public ::testing::WithParamInterface<refused_scan_answer> {};

TEST_P(RefusedScanAnswer, FailsTheScanBeforeTheCapture) {
    const refused_scan_answer& c = GetParam();
    auto doc = noise_document(200, 5);
    doc.scan_fault = c.fault;
    start(scenario_with({doc}));
    if (c.answer) replace_answer_after(scan_code, *c.answer);
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 0);
    EXPECT_EQ(sent(), c.resets ? (std::vector<bytes>{framed(scan_code), reset_bytes})
                               : (std::vector<bytes>{framed(scan_code)}));
    EXPECT_EQ(model->resets(), c.resets ? 1 : 0);
    EXPECT_EQ(r.scan_code, c.scan_code);
    if (c.untouched != nullptr) {
        EXPECT_EQ(r.*c.untouched, sentinel);
    }
    if (c.resets) {
        // Drained before the reset: a read on each IN endpoint came back empty first.
        auto log = bus->transfers();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[2].outcome, usb::transfer_outcome::timed_out);
        EXPECT_EQ(log[3].address, virt::image_address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedScanAnswer,
    ::testing::Values(
        refused_scan_answer{"WrongLength", virt::scan_answer_fault::wrong_length, {}, true, sentinel, nullptr},
        refused_scan_answer{"WrongCount", virt::scan_answer_fault::wrong_count, {}, true, sentinel, nullptr},
        refused_scan_answer{
            "WrongCode", virt::scan_answer_fault::wrong_code, {}, false, 0x71, &Scan_Results::scan_columns},
        refused_scan_answer{"FewerThanEightPixels", virt::scan_answer_fault::none, scan_answer_bytes(7, 1233), false,
                            'p', &Scan_Results::column_pixels}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// b * C below 64: both requests go out, no piece is read, and the buffers
// keep nothing of the document before; the capture generation moves on, so
// the image writers keep nothing of it either.
TEST_F(DocumentCommands, ImageBelowOnePieceReadsNothingAndClearsTheBuffers) {
    start(scenario_with({noise_document(500, 1), noise_document(500, 2)}));
    auto r = sentinel_results();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 1);
    for (auto [a, c] : {std::pair<std::uint16_t, std::uint16_t>{832, 0}, {8, 63}}) {
        bus->clear_transfers();
        replace_answer_after(scan_code, scan_answer_bytes(a, c));
        r = sentinel_results();
        const std::uint64_t generation = commands().capture_generation;
        ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 1);
        EXPECT_NE(commands().capture_generation, generation);
        EXPECT_EQ(sent(), (std::vector<bytes>{framed(scan_code), testing::upload_request(0x31, a / 8, 2520, c),
                                              testing::upload_request(0x32, a / 8, 2520, c)}));
        for (auto& t : bus->transfers()) EXPECT_NE(t.address, virt::image_address);
        EXPECT_EQ(commands().captured_columns, 0);
        EXPECT_EQ(r.image_columns, c);
        EXPECT_EQ(r.sides_scanned, 2);
        EXPECT_TRUE(std::all_of(commands().front_capture.begin(), commands().front_capture.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(commands().back_capture.begin(), commands().back_capture.end(),
                                [](std::uint8_t b) { return b == 0; }));
        bus->set_fault_hook({});
        ASSERT_EQ(Init_Scanner(nullptr), 1);
    }
}

TEST_F(DocumentCommands, LargestImageFillsBothBuffersAndOneColumnMoreIsRefused) {
    auto largest = noise_document(2521, 8);
    start(scenario_with({largest, noise_document(2522, 9)}));
    auto r = sentinel_results();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 1);
    expect_captured(largest, r);
    EXPECT_EQ(commands().captured_columns, 2520);

    bus->clear_transfers();
    r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 0);
    EXPECT_EQ(sent(), (std::vector<bytes>{framed(scan_code)})) << "refused before the upload request";
    EXPECT_EQ(r.scan_columns, 2522);
    EXPECT_EQ(r.sides_scanned, sentinel);
    EXPECT_EQ(r.image_columns, sentinel);
}

// Both products; on 0x1201 the image comes from the response endpoint.
TEST_F(DocumentCommands, ProductWithoutImageEndpointReadsImagesFrom0x81) {
    auto doc = noise_document(777, 11);
    start(scenario_with({doc}, 0x1201));
    ASSERT_EQ(Set_Validation("PAID 1201"), 1);
    auto r = sentinel_results();
    ASSERT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN_MICR_PRINT, 0, &r), 1);
    // 777 columns are 80,808 bytes a side: 19 pieces of 4096 each.
    std::size_t pieces = 0;
    for (auto& t : bus->transfers()) {
        EXPECT_NE(t.address, virt::image_address);
        if (t.address == virt::response_address && t.requested == 4096) ++pieces;
    }
    EXPECT_EQ(pieces, 2u * 19);
    expect_captured(doc, r);
    EXPECT_EQ(model->printed(), std::vector<std::string>{"PAID 1201"});
}

// Documents of falling and rising widths: each leaves exactly its own
// columns, and nothing of the one before.
TEST_F(DocumentCommands, EachDocumentLeavesExactlyItsColumns) {
    std::vector<virt::document> docs{noise_document(1233, 21), noise_document(640, 22), noise_document(1501, 23),
                                     noise_document(9, 24)};
    for (std::uint16_t product : {std::uint16_t{0x2401}, std::uint16_t{0x1201}}) {
        SCOPED_TRACE(product);
        start(scenario_with(docs, product));
        for (std::size_t i = 0; i < docs.size(); ++i) {
            SCOPED_TRACE(i);
            auto r = sentinel_results();
            ASSERT_EQ(Scanner_Cmd(i % 2 == 0 ? 6 : 4, 0, &r), 1);
            expect_captured(docs[i], r);
        }
    }
}

TEST_F(DocumentCommands, TimeoutOnTheThirdBackPieceKeepsTheFrontCount) {
    auto doc = noise_document(1233, 31);
    start(scenario_with({doc}));
    int back_pieces = 0;
    bool back = false;
    bus->set_fault_hook([&](const virt::transfer_record& t, std::size_t) {
        virt::transfer_fault f;
        if (t.address == virt::command_address && t.data.size() == 14) back = t.data[5] == 0x32;
        if (back && t.address == virt::image_address && ++back_pieces == 3) f.kind = virt::fault_kind::time_out;
        return f;
    });
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_SCAN, 0, &r), 0);
    EXPECT_EQ(commands().captured_columns, 1232);
    EXPECT_EQ(r.image_columns, sentinel);
    EXPECT_EQ(r.sides_scanned, sentinel);
    auto back_side = expected_side(doc.back, true);
    EXPECT_TRUE(std::equal(back_side.begin(), back_side.begin() + 2 * 4096, commands().back_capture.begin()));
    EXPECT_TRUE(std::all_of(commands().back_capture.begin() + 2 * 4096, commands().back_capture.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST_F(DocumentCommands, PrintThatDidNotReachTheScannerFails) {
    for (auto kind : {virt::fault_kind::time_out, virt::fault_kind::fail}) {
        for (int command : {1, 7}) {
            for (std::size_t spoiled : {0u, 1u}) {
                if (command == 1 && spoiled == 1) continue;
                SCOPED_TRACE(::testing::Message() << "command " << command << " packet " << spoiled);
                start(scenario_with({noise_document(100, 1)}));
                ASSERT_EQ(Set_Validation("AB"), 1);
                std::size_t n = 0;
                bus->set_fault_hook([&](const virt::transfer_record&, std::size_t) {
                    virt::transfer_fault f;
                    if (n++ == spoiled) f.kind = kind;
                    return f;
                });
                auto r = sentinel_results();
                EXPECT_EQ(Scanner_Cmd(command, 0, &r), 0);
                EXPECT_EQ(sent().size(), spoiled + 1) << "nothing more is sent after a print that failed";
            }
        }
    }
    // With no scanner open.
    start(scenario_with({}));
    ASSERT_EQ(Set_Validation("AB"), 1);
    bus->set_devices(usb::interface_class::primary, {});
    ASSERT_EQ(Init_Scanner(nullptr), 0);
    auto r = sentinel_results();
    EXPECT_EQ(Scanner_Cmd(TAVRIN_CMD_PRINT, 0, &r), 0);
}

// What a clean run of a command did, transfer by transfer.
struct command_run {
    std::vector<virt::transfer_record> log;
    std::optional<std::size_t> micr_answer, scan_answer, front_request, back_request;
};

command_run classify(std::vector<virt::transfer_record> log) {
    command_run run;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& t = log[i];
        if (t.address != virt::command_address) continue;
        if (t.data.size() == 5 && i + 1 < log.size()) {
            std::uint8_t code = t.data.back();
            if (code == micr_code || code == micr_scan_code) run.micr_answer = i + 1;
            if (code == scan_code || code == scan_after_micr_code) run.scan_answer = i + 1;
        }
        if (t.data.size() == 14) (t.data[5] == 0x31 ? run.front_request : run.back_request) = i;
    }
    run.log = std::move(log);
    return run;
}

// Each transfer of each command timing out, failing, coming short, or the
// scanner vanishing there: the command gives 0 with only the fields of the
// steps that completed, within its timeouts, and after a new Init_Scanner
// the same command works again.
TEST_F(DocumentCommands, FaultOnEveryTransferFailsTheCommandAndTheNextOneWorks) {
    constexpr int width = 100; // 10400 bytes a side: five pieces, 32 bytes left over
    auto s = scenario_with({});
    s.feeder = std::make_shared<virt::endless_documents>(std::vector{noise_document(width, 41)});
    const std::size_t fetched = std::size_t{104} * width / 64 * 64;

    for (int command : {1, 2, 4, 6, 7}) {
        start(s);
        ASSERT_EQ(Set_Validation("AB"), 1);
        bus->clear_transfers();
        auto clean_result = sentinel_results();
        ASSERT_EQ(Scanner_Cmd(command, 0, &clean_result), 1);
        const command_run clean = classify(bus->transfers());

        for (std::size_t k = 0; k < clean.log.size(); ++k) {
            const virt::fault_kind kinds[] = {virt::fault_kind::time_out, virt::fault_kind::fail,
                                              virt::fault_kind::come_short, virt::fault_kind::vanish};
            for (auto kind : kinds) {
                SCOPED_TRACE(::testing::Message()
                             << "command " << command << " transfer " << k << " fault " << static_cast<int>(kind));
                start(s);
                ASSERT_EQ(Set_Validation("AB"), 1);
                std::optional<std::size_t> first;
                bus->set_fault_hook([&](const virt::transfer_record&, std::size_t index) {
                    if (!first) first = index;
                    virt::transfer_fault f;
                    if (index == *first + k) {
                        f.kind = kind;
                        f.bytes = 1;
                    }
                    return f;
                });
                std::int64_t before = bus->now_ms();
                auto r = sentinel_results();
                EXPECT_EQ(Scanner_Cmd(command, 0, &r), 0);
                EXPECT_LE(bus->now_ms() - before, static_cast<std::int64_t>(clean.log.size() + 2) * 10000)
                    << "bounded by the transfers' timeouts";

                EXPECT_EQ(r.command, command);
                EXPECT_EQ(r.sides_scanned, sentinel);
                EXPECT_EQ(r.image_columns, sentinel);
                bool micr_done = clean.micr_answer && k > *clean.micr_answer;
                EXPECT_EQ(r.micr_status, micr_done ? TAVRIN_MICR_GOOD : sentinel);
                bool scan_done = clean.scan_answer && k > *clean.scan_answer;
                EXPECT_EQ(r.scan_code, scan_done ? 'p' : sentinel);
                EXPECT_EQ(r.scan_columns, scan_done ? width : sentinel);
                int columns_now = commands().captured_columns;
                if (clean.back_request && k >= *clean.back_request)
                    EXPECT_EQ(columns_now, static_cast<int>(fetched / 104)) << "the front side's count";
                else
                    EXPECT_EQ(columns_now, commands::columns_at_load);

                bus->set_fault_hook({});
                if (kind == virt::fault_kind::vanish) plug();
                ASSERT_EQ(Init_Scanner(nullptr), 1);
                r = sentinel_results();
                EXPECT_EQ(Scanner_Cmd(command, 0, &r), 1);
            }
        }
    }
}

// The scenarios of the public test: what the virtual scanner printed is the
// validation text, and every document's sides arrive as its pictures.
TEST_F(DocumentCommands, ScenarioFilesPrintTheTextAndDeliverTheirPictures) {
    for (const char* name : {"three_documents.json", "product_1201.json"}) {
        SCOPED_TRACE(name);
        auto s = virt::load_scenario(std::string(TAVRIN_COMMANDS_DATA) + "/" + name);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->simulated_time);
        const auto docs = s->feeder->documents();
        start(*s);
        const std::string text = "PAID 2024-05-17 10:42:07";
        ASSERT_EQ(Set_Validation(text.c_str()), 1);
        for (std::size_t i = 0; i < docs.size(); ++i) {
            SCOPED_TRACE(i);
            auto r = sentinel_results();
            ASSERT_EQ(Scanner_Cmd(i == 0 ? 7 : 4, 0, &r), 1);
            expect_captured(*docs[i], r);
        }
        EXPECT_EQ(model->printed(), std::vector<std::string>{text});
    }
}

} // namespace
} // namespace tavrin::test
