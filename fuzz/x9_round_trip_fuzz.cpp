// libFuzzer target for the cash letter writer: the input chooses a profile
// (encoding, bundle size, first sequence number) and items (routing,
// amounts, MICR fields, image sizes and bytes, analysis records). Every item
// the writer takes must come back from the checker with no error, field for
// field and byte for byte; every item it refuses must have a reason.
#include "reader.h"
#include "fields.h"
#include "writer.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

class input {
public:
    input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    std::uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
    std::uint32_t number(std::uint32_t below) {
        const std::uint32_t v = std::uint32_t(byte()) << 16 | std::uint32_t(byte()) << 8 | byte();
        return below == 0 ? 0 : v % below;
    }
    std::string text(const char* alphabet, std::size_t longest) {
        const std::size_t len = number(static_cast<std::uint32_t>(longest + 1));
        const std::size_t k = std::strlen(alphabet);
        std::string s;
        for (std::size_t i = 0; i < len; ++i) s += alphabet[byte() % k];
        return s;
    }
    bool more() const { return at_ < n_; }

private:
    const std::uint8_t* d_;
    std::size_t n_, at_ = 0;
};

// A little-endian one-strip G4 TIFF of `size` bytes whose strip is `fill`.
std::vector<std::uint8_t> tiff(std::size_t size, input& in) {
    constexpr std::size_t head = 8 + 2 + 6 * 12 + 4;
    std::vector<std::uint8_t> b(head + size);
    for (std::size_t i = head; i < b.size(); ++i) b[i] = in.byte();
    const std::uint8_t header[10] = {'I', 'I', 42, 0, 8, 0, 0, 0, 6, 0};
    std::memcpy(b.data(), header, sizeof header);
    const std::uint32_t tags[6][2] = {{256, 1232}, {257, 792}, {259, 4},
                                      {273, head}, {278, 792}, {279, static_cast<std::uint32_t>(size)}};
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* e = b.data() + 10 + i * 12;
        e[0] = static_cast<std::uint8_t>(tags[i][0]);
        e[1] = static_cast<std::uint8_t>(tags[i][0] >> 8);
        e[2] = 4;
        e[4] = 1;
        for (int k = 0; k < 4; ++k) e[8 + k] = static_cast<std::uint8_t>(tags[i][1] >> (8 * k));
    }
    return b;
}

Tavrin_X9_Image_Analysis analysis(input& in) {
    Tavrin_X9_Image_Analysis a{};
    int* codes[] = {&a.global_quality,
                    &a.global_usability,
                    &a.bank_specific_test,
                    &a.partial_image,
                    &a.excessive_skew,
                    &a.piggyback,
                    &a.too_light_or_dark,
                    &a.streaks_or_bands,
                    &a.below_minimum_size,
                    &a.exceeds_maximum_size,
                    &a.image_enabled_pod,
                    &a.source_document_bad,
                    &a.usability_date,
                    &a.usability_payee,
                    &a.usability_convenience_amount,
                    &a.usability_legal_amount,
                    &a.usability_signature,
                    &a.usability_payor_name_address,
                    &a.usability_micr_line,
                    &a.usability_memo_line,
                    &a.usability_payor_bank_name_address,
                    &a.usability_payee_endorsement,
                    &a.usability_bofd_endorsement,
                    &a.usability_transit_endorsement};
    for (int* c : codes) *c = in.byte() % 3;
    const std::string user = in.text("ABC 123#", 20);
    std::memcpy(a.user_field, user.c_str(), user.size() + 1);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::x9;
    input in(data, size);
    const bool ebcdic = in.byte() & 1;
    const std::uint32_t per_bundle = 1 + in.number(4);
    const std::uint64_t first = in.number(1000000);
    std::string error;
    const auto p = parse_profile(std::string(R"({"destination_routing": "987654320", "destination_name": "D",
        "origin_routing": "123456780", "origin_name": "O", "business_date": "20240315",
        "creation_date": "20240315", "creation_time": "1430",
        "encoding": ")") + (ebcdic ? "ebcdic" : "ascii") +
                                     R"(", "items_per_bundle": )" + std::to_string(per_bundle) +
                                     R"(, "first_item_sequence": )" + std::to_string(first) + "}",
                                 0, error);
    check(p.has_value(), "the fuzz profile was refused");

    std::vector<item_data> items;
    while (in.more() && items.size() < 12) {
        std::string routing = std::to_string(10000000 + in.number(89999999));
        routing += static_cast<char>('0' + (in.byte() % 4 == 0 ? in.byte() % 10 : aba_check_digit(routing)));
        const std::string on_us = in.text("0123456789 /-*", 22);
        const std::string aux = in.text("0123456789 -*", 16);
        const std::string epc = in.text("0123456789*", 1);
        const auto front = tiff(1 + in.number(3000), in);
        const auto back = tiff(1 + in.number(3000), in);
        const bool with_analysis = in.byte() % 2;
        const auto a = analysis(in);
        Tavrin_X9_Item item{};
        item.routing = routing.c_str();
        item.on_us = on_us.c_str();
        item.aux_on_us = aux.c_str();
        item.epc = epc.c_str();
        item.has_amount = in.byte() % 8 != 0;
        item.amount_cents = static_cast<std::int64_t>(in.number(0xFFFFFF)) * (in.byte() % 3 == 0 ? 1000 : 1) -
                            (in.byte() % 16 == 0 ? 1000 : 0);
        item.micr_valid = in.byte() % 5;
        item.front_tiff = front.data();
        item.front_tiff_size = front.size();
        item.back_tiff = back.data();
        item.back_tiff_size = back.size();
        item.back_analysis = with_analysis ? &a : nullptr;
        item_data taken;
        const std::string why = take_item(item, taken);
        const bool ok = aba_valid(routing) && item.has_amount && item.amount_cents > 0 &&
                        item.amount_cents <= TAVRIN_X9_MAX_AMOUNT && trim(on_us).size() <= 20 &&
                        trim(aux).size() <= 15 && (!with_analysis || check_analysis(a).empty());
        if (why.empty() != ok) std::fprintf(stderr, "item: %s\n", why.c_str());
        check(why.empty() == ok, ok ? "a good item was refused" : "a bad item was taken");
        if (ok) items.push_back(std::move(taken));
    }
    if (items.empty()) return 0;
    const auto bytes = build_file(*p, items, error);
    check(!bytes.empty(), "the file was not built");
    const check_result r = check_bytes(bytes);
    for (const finding& f : r.findings)
        if (f.level == severity::error)
            std::fprintf(stderr, "record %zu: %s: %s\n", f.record_index, f.field.c_str(), f.message.c_str());
    check(r.summary.errors == 0, "the written file has errors");
    check(r.items.size() == items.size(), "items lost");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const read_item& got = r.items[i];
        const item_data& want = items[i];
        check(got.routing == want.routing && got.on_us == want.on_us && got.aux_on_us == want.aux_on_us &&
                  got.epc == want.epc && got.amount_cents == static_cast<std::int64_t>(want.amount) &&
                  got.micr_valid == want.micr_valid && got.bundle == i / per_bundle + 1,
              "an item's fields changed");
        check(got.front.present && got.back.present, "an image is missing");
        check(std::equal(want.front.begin(), want.front.end(), r.bytes.begin() + std::ptrdiff_t(got.front.offset),
                         r.bytes.begin() + std::ptrdiff_t(got.front.offset + got.front.size)) &&
                  got.front.size == want.front.size(),
              "the front image changed");
        check(std::equal(want.back.begin(), want.back.end(), r.bytes.begin() + std::ptrdiff_t(got.back.offset),
                         r.bytes.begin() + std::ptrdiff_t(got.back.offset + got.back.size)) &&
                  got.back.size == want.back.size(),
              "the back image changed");
    }
    return 0;
}
