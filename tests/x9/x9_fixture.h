// What the cash letter tests share: small TIFF G4 files of a chosen size,
// the sheet's worked example as profile and item, and records framed into
// files by hand.
#pragma once

#include "tavrin_x9.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::x9::testing {

// A little-endian one-strip G4 TIFF of exactly `size` bytes (at least 160):
// a header, a directory of eight entries and a strip of `fill` bytes. The
// strip is not a real G4 picture; the writer and checker read tags only.
inline std::vector<std::uint8_t> g4_tiff(std::size_t size, std::uint8_t fill = 0x55, bool little_endian = true,
                                         std::uint16_t compression = 4) {
    std::vector<std::uint8_t> b(size, fill);
    const auto u16 = [&](std::size_t at, std::uint32_t v) {
        b[at + (little_endian ? 0 : 1)] = static_cast<std::uint8_t>(v);
        b[at + (little_endian ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + (little_endian ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = b[1] = little_endian ? 'I' : 'M';
    u16(2, 42);
    u32(4, 8);
    const std::uint16_t entries = 8;
    u16(8, entries);
    const std::size_t strip = 8 + 2 + entries * 12 + 4;
    const std::uint32_t tags[8][3] = {{256, 3, 1232}, {257, 3, 792},
                                      {258, 3, 1},    {259, 3, compression},
                                      {262, 3, 0},    {273, 4, std::uint32_t(strip)},
                                      {278, 3, 792},  {279, 4, std::uint32_t(size - strip)}};
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = 10 + i * 12;
        u16(at, tags[i][0]);
        u16(at + 2, tags[i][1]);
        u32(at + 4, 1);
        u32(at + 8, 0);
        if (tags[i][1] == 3)
            u16(at + 8, tags[i][2]);
        else
            u32(at + 8, tags[i][2]);
    }
    u32(10 + entries * 12, 0);
    return b;
}

// The sheet's worked example: parties, dates and the one cheque's fields.
inline const char* worked_profile() {
    return R"({"destination_routing": "987654320", "destination_name": "CLEARING BANK",
               "origin_routing": "123456780", "origin_name": "EXAMPLE BANK",
               "business_date": "20240315", "creation_date": "20240315", "creation_time": "1430",
               "encoding": "ascii", "cash_letter_id": "00000001", "cycle": "01",
               "contact_name": "OPS DESK", "contact_phone": "5555550100",
               "deposit_account": "5550001234", "deposit_branch": "00042"})";
}

struct owned_item {
    std::string routing = "021000021", on_us = "12345678/", aux = "001234", epc;
    std::int64_t amount = 12500;
    bool has_amount = true;
    int micr_valid = TAVRIN_X9_MICR_GOOD;
    std::vector<std::uint8_t> front = g4_tiff(1800, 0x11), back = g4_tiff(900, 0x22);
    std::unique_ptr<Tavrin_X9_Image_Analysis> front_analysis, back_analysis;

    Tavrin_X9_Item view() const {
        Tavrin_X9_Item it{};
        it.routing = routing.c_str();
        it.on_us = on_us.c_str();
        it.aux_on_us = aux.c_str();
        it.epc = epc.c_str();
        it.has_amount = has_amount ? 1 : 0;
        it.amount_cents = amount;
        it.micr_valid = micr_valid;
        it.front_tiff = front.data();
        it.front_tiff_size = front.size();
        it.back_tiff = back.data();
        it.back_tiff_size = back.size();
        it.front_analysis = front_analysis.get();
        it.back_analysis = back_analysis.get();
        return it;
    }
};

inline int add_item(Tavrin_X9_Writer* w, const owned_item& item, char* error, std::size_t error_size) {
    const Tavrin_X9_Item view = item.view();
    return Tavrin_X9_Writer_Add_Item(w, &view, error, error_size);
}

// IQA run and passed, usability not tested: the sheet's default 54.
inline Tavrin_X9_Image_Analysis passed_analysis() {
    Tavrin_X9_Image_Analysis a{};
    a.global_quality = TAVRIN_X9_TEST_ABSENT;
    a.partial_image = a.excessive_skew = a.piggyback = a.too_light_or_dark = a.streaks_or_bands = a.below_minimum_size =
        a.exceeds_maximum_size = TAVRIN_X9_TEST_ABSENT;
    return a;
}

struct writer_deleter {
    void operator()(Tavrin_X9_Writer* w) const { Tavrin_X9_Writer_Free(w); }
};
struct report_deleter {
    void operator()(Tavrin_X9_Report* r) const { Tavrin_X9_Report_Free(r); }
};
using writer_ptr = std::unique_ptr<Tavrin_X9_Writer, writer_deleter>;
using report_ptr = std::unique_ptr<Tavrin_X9_Report, report_deleter>;

inline writer_ptr open_writer(const std::string& profile) {
    char error[512];
    writer_ptr w(Tavrin_X9_Writer_Open(profile.c_str(), error, sizeof error));
    EXPECT_TRUE(w) << error;
    return w;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::vector<std::uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    return b;
}

// Records (their bytes) framed with 4-byte big-endian length prefixes.
inline std::vector<std::uint8_t> frame(const std::vector<std::string>& records) {
    std::vector<std::uint8_t> out;
    for (const auto& r : records) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(r.size() >> shift));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A prefixed file's records, undone.
inline std::vector<std::string> unframe(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> records;
    std::size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const std::size_t n = std::size_t(bytes[pos]) << 24 | std::size_t(bytes[pos + 1]) << 16 |
                              std::size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
        if (pos + 4 + n > bytes.size()) break;
        records.emplace_back(reinterpret_cast<const char*>(bytes.data() + pos + 4), n);
        pos += 4 + n;
    }
    return records;
}

struct finding_copy {
    int severity;
    std::size_t record_index;
    int record_type;
    std::string field, message;
};

inline std::vector<finding_copy> findings(const Tavrin_X9_Report* r) {
    std::vector<finding_copy> out;
    for (std::size_t i = 0; i < Tavrin_X9_Report_Finding_Count(r); ++i) {
        Tavrin_X9_Finding f{};
        Tavrin_X9_Report_Finding(r, i, &f);
        out.push_back({f.severity, f.record_index, f.record_type, f.field, f.message});
    }
    return out;
}

inline std::string describe(const std::vector<finding_copy>& fs) {
    std::string s;
    for (const auto& f : fs)
        s += (f.severity == TAVRIN_X9_ERROR ? "  error #" : "  warning #") + std::to_string(f.record_index) + " [" +
             f.field + "] " + f.message + "\n";
    return s;
}

inline report_ptr check(const std::vector<std::uint8_t>& bytes) {
    return report_ptr(Tavrin_X9_Check_Bytes(bytes.data(), bytes.size()));
}

inline Tavrin_X9_Summary summary_of(const Tavrin_X9_Report* r) {
    Tavrin_X9_Summary s{};
    Tavrin_X9_Report_Summary(r, &s);
    return s;
}

} // namespace tavrin::x9::testing
