// The virtual scanner model alone: the bytes it answers to each command, how
// answers leave its endpoints, its feeder, counters and image upload.
#include "virtual/scanner_model.h"

#include "pictures.h"
#include "scanner_bytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrin::virt {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::pattern;

void send(scanner_model& m, const bytes& b) { m.receive(command_address, b); }

// One IN transfer of up to `size` bytes; empty when nothing is pending.
bytes transfer(scanner_model& m, std::uint8_t address, std::size_t size = 4096) {
    bytes buffer(size);
    auto n = m.send(address, buffer);
    buffer.resize(n.value_or(0));
    return buffer;
}

// Every pending byte of an endpoint, as transfers of `size` would take them.
bytes drain(scanner_model& m, std::uint8_t address, std::size_t size = 4096) {
    bytes all;
    for (bytes b; !(b = transfer(m, address, size)).empty();) all.insert(all.end(), b.begin(), b.end());
    return all;
}

bytes framed(std::uint8_t lead, const bytes& payload) {
    bytes f(payload.size() + 3);
    f[0] = lead;
    f[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 2);
    f.back() = answer_etx;
    return f;
}

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

document make_document(int width, std::string micr, std::uint32_t seed) {
    document d;
    d.micr = std::move(micr);
    d.front = pattern(width, sensor_rows, seed);
    d.back = pattern(width, sensor_rows, seed + 1);
    return d;
}

scenario feeding(std::vector<document> docs, std::uint16_t product = product_with_image_endpoint) {
    scenario s = builtin_scenario();
    s.product = product;
    s.feeder = std::make_shared<listed_documents>(std::move(docs));
    return s;
}

namespace wire = tavrin::testing;
const bytes micr_read = wire::document_request(wire::micr_code);
const bytes micr_and_scan = wire::document_request(wire::micr_scan_code);
const bytes scan_after_micr = wire::document_request(wire::scan_after_micr_code);
const bytes scan = wire::document_request(wire::scan_code);
const bytes& reset = wire::reset_request;
using wire::upload_request;

// The model's scan answer as the host reads it: W = 2527, A = 832, bytes 7
// and 8 are 0x02 and 0x01.
bytes good_scan_answer(int columns, std::uint8_t code = 'p') {
    return wire::scan_answer(columns, 832, 0x02, 0x01, code);
}

// Information and statistics selectors answer the scenario's texts and
// counters in their own layouts; the status request its byte.
TEST(ScannerModelQueries, AnswerTheScenarioInTheirLayouts) {
    scenario s = builtin_scenario();
    s.info[0] = "MODEL-X";
    s.info[14] = "";
    s.counters[9] = 0x01020304;
    s.counters[16] = -1;
    s.status = 0x85;
    scanner_model m(s);

    struct info_case {
        std::uint8_t selector;
        std::string text;
    };
    for (const auto& c :
         {info_case{0x30, "MODEL-X"}, info_case{0x31, s.info[1]}, info_case{0x34, s.info[7]}, info_case{0x38, ""}}) {
        send(m, {0x1B, 0x03, 0x1B, 0x3F, c.selector});
        bytes payload{c.selector};
        payload.insert(payload.end(), c.text.begin(), c.text.end());
        EXPECT_EQ(transfer(m, response_address), framed(answer_lead_byte, payload)) << int(c.selector);
    }

    struct counter_case {
        std::uint8_t selector;
        bytes answer;
    };
    for (const auto& c :
         {counter_case{0x1B, {18, 0, 0, 0}}, counter_case{0x1C, {4, 3, 2, 1}}, counter_case{0x1D, {0, 0, 0, 0}},
          counter_case{0x1E, {0xFF, 0xFF, 0xFF, 0xFF}}, counter_case{0x1F, {0, 0, 0, 0}}}) {
        send(m, {0x1B, 0x03, 0x1B, 0x3F, c.selector});
        EXPECT_EQ(transfer(m, response_address), c.answer) << int(c.selector);
    }

    send(m, {0x1B, 0x03, 0x05});
    EXPECT_EQ(transfer(m, response_address), bytes{0x85});

    // Selectors outside both tables, wrong lengths, other channels and
    // endpoints are not answered (1B 03 05 05 is a print of two 05 bytes).
    for (const bytes& b : {bytes{0x1B, 0x03, 0x1B, 0x3F, 0x39}, bytes{0x1B, 0x03, 0x1B, 0x3F, 0x20},
                           bytes{0x1B, 0x03, 0x1B, 0x3F}, bytes{0x1B, 0x03, 0x1B, 0x3F, 0x30, 0x00},
                           bytes{0x1B, 0x03, 0x05, 0x05}, bytes{0x1B, 0x04, 0x05}, bytes{0x18, 0x00}})
        send(m, b);
    m.receive(0x02, bytes{0x1B, 0x03, 0x05});
    EXPECT_EQ(m.pending_bytes(response_address), 0u);
    EXPECT_EQ(m.pending_bytes(image_address), 0u);
    EXPECT_EQ(m.printed().size(), 1u); // only 1B 03 05 05, a print of "\x05\x05"
}

// A transfer takes from the front answer only: a 140-byte answer read in
// 64-byte transfers comes as 64, 64, 12, and the next answer stays apart.
TEST(ScannerModelTransfers, EndAtAnswerBoundaries) {
    scenario s = builtin_scenario();
    s.info[2] = std::string(136, 'F');
    scanner_model m(s);
    send(m, {0x1B, 0x03, 0x1B, 0x3F, 0x32});
    send(m, {0x1B, 0x03, 0x05});
    m.queue_stale(response_address, {9, 9});
    EXPECT_EQ(m.pending_bytes(response_address), 140u + 1 + 2);

    std::vector<std::size_t> sizes;
    for (bytes b; !(b = transfer(m, response_address, 64)).empty();) sizes.push_back(b.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 64, 12, 1, 2}));
    EXPECT_FALSE(m.send(response_address, std::span<std::uint8_t>()).has_value());
}

// Prints are recorded exactly as received, counted as forms and ink, with or
// without a document waiting; a prefix is abandoned by a following command.
TEST(ScannerModelPrint, RecordsEveryText) {
    scanner_model m(feeding({}));
    send(m, {0x1B, 0x03, 'A', 'B'});
    send(m, {0x1B, 0x03, 0x13});
    send(m, text_bytes("12:05 A"));
    EXPECT_EQ(m.printed(), (std::vector<std::string>{"AB", "12:05 A"}));
    EXPECT_EQ(m.counter(forms_counter), 2);
    EXPECT_EQ(m.counter(ink_dots_counter), 8 * ink_dots_per_character);

    send(m, {0x1B, 0x03, 0x13});
    send(m, micr_read);
    EXPECT_EQ(m.printed().size(), 2u);
    EXPECT_EQ(transfer(m, response_address)[3], empty_feeder_micr_status);
    EXPECT_EQ(m.pending_bytes(response_address), 0u);
}

// The record of prints is bounded: the latest max_printed_texts stay, in
// order, while the counters go on counting every print.
TEST(ScannerModelPrint, KeepsTheLastThousandTexts) {
    scanner_model m(feeding({}));
    const int prints = static_cast<int>(max_printed_texts) + 250;
    for (int i = 0; i < prints; ++i) {
        const std::string text = "P" + std::to_string(i);
        bytes packet{0x1B, 0x03};
        packet.insert(packet.end(), text.begin(), text.end());
        send(m, packet);
    }
    const auto kept = m.printed();
    ASSERT_EQ(kept.size(), max_printed_texts);
    EXPECT_EQ(kept.front(), "P250");
    EXPECT_EQ(kept.back(), "P" + std::to_string(prints - 1));
    EXPECT_EQ(m.counter(forms_counter), prints);
}

TEST(ScannerModelDocuments, AnswerMicrAndScanFromTheFeeder) {
    document second = make_document(13, "C1C", 2);
    second.micr_status = "1";
    scanner_model m(feeding({make_document(13, "C123456789C 12345678D 1234", 1), second, make_document(40, "", 3)}));
    EXPECT_EQ(m.documents_left(), 3u);

    send(m, micr_read);
    bytes expected{0x33, '0'}; // the request's code, then the status
    for (char c : std::string("C123456789C 12345678D 1234")) expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(drain(m, response_address), framed(answer_lead_byte, expected));

    send(m, micr_and_scan);
    EXPECT_EQ(drain(m, response_address), framed(answer_lead_byte, {0x74, '1', 'C', '1', 'C'}));
    send(m, scan_after_micr);
    EXPECT_EQ(drain(m, response_address), good_scan_answer(13));

    send(m, scan);
    EXPECT_EQ(drain(m, response_address), good_scan_answer(40));
    EXPECT_EQ(m.counter(micr_docs_counter), 2);
    EXPECT_EQ(m.counter(scan_docs_counter), 2);
    EXPECT_EQ(m.documents_left(), 0u);

    // Then the feeder is empty: the chosen bad status and code, nothing
    // counted, nothing to upload.
    send(m, micr_read);
    EXPECT_EQ(drain(m, response_address), framed(answer_lead_byte, {0x33, empty_feeder_micr_status}));
    send(m, scan);
    EXPECT_EQ(drain(m, response_address), good_scan_answer(0, empty_feeder_scan_code));
    send(m, micr_and_scan);
    drain(m, response_address);
    send(m, scan_after_micr);
    EXPECT_EQ(drain(m, response_address), good_scan_answer(0, empty_feeder_scan_code));
    send(m, upload_request('1', 104, 8, 40));
    EXPECT_EQ(m.pending_bytes(image_address), 0u);
    EXPECT_EQ(m.counter(micr_docs_counter), 2);
    EXPECT_EQ(m.counter(scan_docs_counter), 2);
}

TEST(ScannerModelDocuments, SpoilScanAnswersAsAsked) {
    struct fault_case {
        scan_answer_fault fault;
        bytes answer;
    };
    bytes short_answer = good_scan_answer(16);
    short_answer.erase(short_answer.begin() + 30);
    short_answer[1] = 28;
    bytes wrong_count = good_scan_answer(16);
    wrong_count[2] = 1;
    for (const auto& c : {fault_case{scan_answer_fault::wrong_length, short_answer},
                          fault_case{scan_answer_fault::wrong_count, wrong_count},
                          fault_case{scan_answer_fault::wrong_code, good_scan_answer(16, spoiled_scan_code)}}) {
        document d = make_document(16, "", 4);
        d.scan_fault = c.fault;
        scanner_model m(feeding({d}));
        send(m, scan);
        EXPECT_EQ(drain(m, response_address), c.answer) << static_cast<int>(c.fault);
    }
}

// The built-in feeder never runs empty: every scan is a demo cheque.
TEST(ScannerModelDocuments, BuiltinFeederServesDemoChequesWithoutEnd) {
    scanner_model m(builtin_scenario());
    const int width = demo_cheque().front.width;
    for (int i = 0; i < 3; ++i) {
        send(m, scan);
        EXPECT_EQ(drain(m, response_address), good_scan_answer(width));
    }
    EXPECT_EQ(m.documents_left(), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(m.counter(scan_docs_counter), 3);
}

// Both sides come back as the upright pictures when decoded by the rules of
// the scanner's column order, served in the host's piece sizes.
TEST(ScannerModelUpload, SidesDecodeToThePictures) {
    struct upload_case {
        int width;
        std::uint16_t product;
        const bytes& command;
    };
    for (const auto& c : {upload_case{13, product_with_image_endpoint, scan},
                          upload_case{1232, product_with_image_endpoint, micr_and_scan},
                          upload_case{29, product_without_image_endpoint, scan}}) {
        document d = make_document(c.width, "C1C", static_cast<std::uint32_t>(c.width));
        scanner_model m(feeding({d}, c.product));
        send(m, c.command);
        if (c.command == micr_and_scan) {
            drain(m, response_address);
            send(m, scan_after_micr);
        }
        drain(m, response_address);

        const std::uint8_t address = m.image_endpoint_address();
        EXPECT_EQ(address, c.product == product_with_image_endpoint ? image_address : response_address);
        for (std::uint8_t side : {std::uint8_t{'1'}, std::uint8_t{'2'}}) {
            send(m, upload_request(side, 104, 2520, c.width));
            const std::size_t total = 104u * c.width;
            ASSERT_EQ(m.pending_bytes(address), total);
            bytes image;
            for (std::size_t piece : {4096u, 2048u, 1024u, 512u, 256u, 64u})
                while (total - image.size() >= piece) {
                    bytes b = transfer(m, address, piece);
                    ASSERT_EQ(b.size(), piece);
                    image.insert(image.end(), b.begin(), b.end());
                }
            bytes rest = drain(m, address);
            image.insert(image.end(), rest.begin(), rest.end());
            ASSERT_EQ(image.size(), total);
            const picture& expected = side == '1' ? d.front : d.back;
            EXPECT_EQ(testing::decode_side(image, 104, c.width, side == '2'), expected)
                << "width " << c.width << " side " << side;
        }
    }
}

// The model keeps the column bytes of the sides it uploaded last: a picture
// fed again (the same copy), one that differs by one pixel, one with the
// same bytes cut short by a fault, and one fed again after more other sides
// than are kept each upload exactly their own picture.
TEST(ScannerModelUpload, KeptColumnsFollowEachPicture) {
    const int width = 200;
    document a = make_document(width, "C1C", 40);
    document one_pixel = a;
    one_pixel.front.bits[static_cast<std::size_t>(300) * static_cast<std::size_t>(a.front.row_bytes()) + 3] ^= 0x10;
    document cut = a;
    cut.fault = {device_fault::upload_stops, 5000};
    std::vector<document> feeder{a, one_pixel, a, cut, a};
    for (std::uint32_t k = 0; k <= kept_column_sides; ++k) feeder.push_back(make_document(width, "", 100 + 2 * k));
    feeder.push_back(a);
    const std::vector<document> fed = feeder;
    scanner_model m(feeding(std::move(feeder)));
    for (std::size_t n = 0; n < fed.size(); ++n) {
        send(m, scan);
        drain(m, response_address);
        for (std::uint8_t side : {std::uint8_t{'1'}, std::uint8_t{'2'}}) {
            send(m, upload_request(side, 104, 2520, width));
            const bytes image = drain(m, image_address);
            if (fed[n].fault.kind == device_fault::upload_stops) {
                EXPECT_EQ(image.size(), 5000u) << "document " << n;
                continue;
            }
            ASSERT_EQ(image.size(), 104u * width) << "document " << n;
            EXPECT_EQ(testing::decode_side(image, 104, width, side == '2'), side == '1' ? fed[n].front : fed[n].back)
                << "document " << n << " side " << side;
        }
    }
}

// An upload the host stops reading (it never asks for b * C mod 64 bytes)
// must not leak into the next answer on the shared 0x81 endpoint.
TEST(ScannerModelUpload, UnreadTailIsDroppedByTheNextCommand) {
    scanner_model m(feeding({make_document(1233, "", 5)}, product_without_image_endpoint));
    send(m, scan);
    drain(m, response_address);
    send(m, upload_request('1', 104, 2520, 1233));
    ASSERT_EQ(drain(m, response_address, 4096).size(), 0u + 104 * 1233); // whole side when asked
    send(m, upload_request('1', 104, 2520, 1233));
    transfer(m, response_address, 104 * 1233 / 64 * 64); // what the host asks for
    EXPECT_EQ(m.pending_bytes(response_address), 40u);
    send(m, upload_request('2', 104, 2520, 1233));
    EXPECT_EQ(m.pending_bytes(response_address), 104u * 1233);
    send(m, {0x1B, 0x03, 0x05});
    EXPECT_EQ(drain(m, response_address), bytes{0});
}

// Malformed upload requests and requests before any scan send nothing.
TEST(ScannerModelUpload, IgnoresBadRequests) {
    scanner_model m(feeding({make_document(16, "", 6)}));
    send(m, upload_request('1', 104, 2520, 16));
    EXPECT_EQ(m.pending_bytes(image_address), 0u); // nothing scanned yet
    send(m, scan);
    drain(m, response_address);
    bytes tail_set = upload_request('1', 104, 2520, 16);
    tail_set[13] = 1;
    bytes cut = upload_request('1', 104, 2520, 16);
    cut.pop_back();
    for (const bytes& b : {upload_request('3', 104, 2520, 16), upload_request('1', 104, 2520, 0), tail_set, cut})
        send(m, b);
    EXPECT_EQ(m.pending_bytes(image_address), 0u);
    send(m, upload_request('2', 104, 2520, 16));
    EXPECT_EQ(m.pending_bytes(image_address), 104u * 16);
}

TEST(ScannerModelReset, ClearsPendingInputAndCounts) {
    scanner_model m(feeding({make_document(16, "", 7), make_document(16, "", 8)}));
    m.queue_stale(response_address, bytes(10, 0xAA));
    m.queue_stale(image_address, bytes(100, 0x55));
    send(m, reset);
    EXPECT_EQ(m.pending_bytes(response_address), 0u);
    EXPECT_EQ(m.pending_bytes(image_address), 0u);
    EXPECT_EQ(m.resets(), 1);
    EXPECT_EQ(m.counter(por_counter), 19);

    // A reset ends the scan in progress: no upload afterwards.
    send(m, scan);
    drain(m, response_address);
    send(m, reset);
    send(m, upload_request('1', 104, 2520, 16));
    EXPECT_EQ(m.pending_bytes(image_address), 0u);

    // A power cycle drops answers and the abandoned prefix.
    send(m, {0x1B, 0x03, 0x05});
    send(m, {0x1B, 0x03, 0x13});
    m.clear_pending();
    EXPECT_EQ(m.pending_bytes(response_address), 0u);
    send(m, text_bytes("XY"));
    EXPECT_TRUE(m.printed().empty());
    EXPECT_EQ(m.resets(), 2);
}

// Each model draws from its own copy of the scenario's feeder: a second
// model of the same scenario starts at the first document again, and what
// one is fed the other never sees.
TEST(ScannerModelFeed, ModelsOfOneScenarioHaveTheirOwnFeeder) {
    const scenario s = feeding({make_document(24, "C1C", 1)});
    scanner_model first(s);
    send(first, scan);
    first.feed(make_document(16, "C2C", 2));
    EXPECT_EQ(first.documents_left(), 1u);

    scanner_model second(s);
    EXPECT_EQ(second.documents_left(), 1u);
    send(second, scan);
    EXPECT_EQ(drain(second, response_address), good_scan_answer(24));
    EXPECT_EQ(second.documents_left(), 0u);
    EXPECT_EQ(s.feeder->left(), 1u);
}

TEST(ScannerModelFeed, AppendsToTheFeeder) {
    scanner_model m(feeding({}));
    EXPECT_EQ(m.documents_left(), 0u);
    m.feed(make_document(24, "C9C", 9));
    EXPECT_EQ(m.documents_left(), 1u);
    send(m, scan);
    EXPECT_EQ(drain(m, response_address), good_scan_answer(24));
}

} // namespace
} // namespace tavrin::virt
