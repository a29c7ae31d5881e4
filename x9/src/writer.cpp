#include "writer.h"

#include "fields.h"
#include "layout.h"
#include "tiff_check.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::x9 {

namespace {

constexpr std::size_t max_image_size = 9999999;
constexpr std::size_t on_us_width = 20;
constexpr std::size_t aux_on_us_width = 15;
constexpr std::size_t sequence_width = 15;
constexpr std::uint64_t max_bundle_amount = 999999999999ULL;   // 12 digits
constexpr std::uint64_t max_letter_amount = 99999999999999ULL; // 14 digits
constexpr std::uint64_t max_letter_items = 99999999ULL;        // 8 digits
constexpr std::uint64_t max_letter_images = 999999999ULL;      // 9 digits
constexpr std::uint64_t max_records = 99999999ULL;             // 8 digits
constexpr std::size_t records_per_item = 6;                    // 25, 26, 50, 52, 50, 52
constexpr std::size_t records_per_file = 4;                    // 01, 10, 90, 99
constexpr std::size_t records_per_bundle = 2;                  // 20, 70

bool micr_characters(std::string_view s, bool on_us_symbol) {
    return holds_type(s, on_us_symbol ? field_type::nbsmos : field_type::nbsm);
}

std::string describe(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string check_image(const unsigned char* bytes, std::size_t size, const char* side) {
    if (bytes == nullptr || size == 0) return std::string("no ") + side + " image";
    if (size > max_image_size)
        return std::string(side) + " image of " + std::to_string(size) + " bytes is larger than 9,999,999";
    tiff_facts facts;
    const std::string why = check_g4_tiff(std::span<const std::uint8_t>(bytes, size), facts);
    if (!why.empty()) return std::string(side) + " image: " + why;
    return {};
}

// An analysis record's line of text (80 characters).
std::string analysis_record(const Tavrin_X9_Image_Analysis& a) {
    const auto d = [](int v) { return static_cast<char>('0' + v); };
    std::string r = "54";
    r += d(a.global_quality);
    r += d(a.global_usability);
    r += d(a.bank_specific_test);
    for (int v : {a.partial_image, a.excessive_skew, a.piggyback, a.too_light_or_dark, a.streaks_or_bands,
                  a.below_minimum_size, a.exceeds_maximum_size})
        r += d(v);
    r += std::string(13, ' ');
    r += d(a.image_enabled_pod);
    r += d(a.source_document_bad);
    for (int v : {a.usability_date, a.usability_payee, a.usability_convenience_amount, a.usability_legal_amount,
                  a.usability_signature, a.usability_payor_name_address, a.usability_micr_line, a.usability_memo_line,
                  a.usability_payor_bank_name_address, a.usability_payee_endorsement, a.usability_bofd_endorsement,
                  a.usability_transit_endorsement})
        r += d(v);
    r += std::string(6, ' ');
    r += left(std::string(a.user_field, strnlen(a.user_field, sizeof a.user_field)), 20);
    r += std::string(15, ' ');
    return r;
}

class file_builder {
public:
    explicit file_builder(encoding enc) : enc_(enc) {}

    void record(const std::string& text) { record(text, {}); }

    // `text` is the record's character part; `binary` follows it untranslated.
    void record(const std::string& text, std::span<const std::uint8_t> binary) {
        const std::size_t length = text.size() + binary.size();
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(length >> shift));
        const std::size_t at = out_.size();
        out_.resize(at + text.size());
        encode_into(text, enc_, out_.data() + at);
        out_.insert(out_.end(), binary.begin(), binary.end());
        ++records_;
    }

    std::size_t records() const { return records_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    encoding enc_;
    std::vector<std::uint8_t> out_;
    std::size_t records_ = 0;
};

} // namespace

std::string check_analysis(const Tavrin_X9_Image_Analysis& a) {
    struct member {
        const char* name;
        int value;
    };
    const member quality[] = {{"partial_image", a.partial_image},
                              {"excessive_skew", a.excessive_skew},
                              {"piggyback", a.piggyback},
                              {"too_light_or_dark", a.too_light_or_dark},
                              {"streaks_or_bands", a.streaks_or_bands},
                              {"below_minimum_size", a.below_minimum_size},
                              {"exceeds_maximum_size", a.exceeds_maximum_size}};
    const member usability[] = {{"usability_date", a.usability_date},
                                {"usability_payee", a.usability_payee},
                                {"usability_convenience_amount", a.usability_convenience_amount},
                                {"usability_legal_amount", a.usability_legal_amount},
                                {"usability_signature", a.usability_signature},
                                {"usability_payor_name_address", a.usability_payor_name_address},
                                {"usability_micr_line", a.usability_micr_line},
                                {"usability_memo_line", a.usability_memo_line},
                                {"usability_payor_bank_name_address", a.usability_payor_bank_name_address},
                                {"usability_payee_endorsement", a.usability_payee_endorsement},
                                {"usability_bofd_endorsement", a.usability_bofd_endorsement},
                                {"usability_transit_endorsement", a.usability_transit_endorsement}};
    const member others[] = {{"global_quality", a.global_quality},
                             {"global_usability", a.global_usability},
                             {"bank_specific_test", a.bank_specific_test},
                             {"image_enabled_pod", a.image_enabled_pod},
                             {"source_document_bad", a.source_document_bad}};
    const auto in_range = [](const member& m) -> std::string {
        if (m.value < 0 || m.value > 2)
            return std::string(m.name) + " is " + std::to_string(m.value) + ", not 0, 1 or 2";
        return {};
    };
    const std::span<const member> groups[] = {quality, usability, others};
    for (const auto group : groups)
        for (const member& m : group)
            if (auto why = in_range(m); !why.empty()) return why;
    const auto consistent = [](const char* global_name, int global, std::span<const member> tests) -> std::string {
        bool any_one = false, any_run = false;
        for (const member& m : tests) {
            any_one = any_one || m.value == 1;
            any_run = any_run || m.value != 0;
        }
        const std::string g = std::string(global_name) + " " + std::to_string(global);
        if (global == 0 && any_run) return g + " (not run), but a test of its group has a result";
        if (global == 2 && any_one) return g + " (none reported), but a test of its group reports one";
        if (global == 1 && !any_one) return g + " (a condition reported), but no test of its group reports one";
        return {};
    };
    if (auto why = consistent("global_quality", a.global_quality, quality); !why.empty()) return why;
    if (auto why = consistent("global_usability", a.global_usability, usability); !why.empty()) return why;
    const std::string user(a.user_field, strnlen(a.user_field, sizeof a.user_field));
    if (user.size() == sizeof a.user_field) return "user_field is not terminated within 20 characters";
    if (!holds_type(user, field_type::ans)) return "user_field holds characters outside printable ASCII";
    if (a.bank_specific_test == 1 && is_blank(user))
        return "bank_specific_test 1 (results in the user field), but user_field is empty";
    return {};
}

std::string take_item(const Tavrin_X9_Item& item, item_data& out) {
    out = item_data{};
    std::string routing;
    for (const char c : describe(item.routing))
        if (c != '-') routing += c;
    if (routing.empty()) return "no routing number";
    if (routing.size() != 9 || !all_digits(routing))
        return "routing number '" + describe(item.routing) + "' is not 9 digits";
    if (routing == "000000000") return "routing number is all zeros";
    if (!aba_valid(routing))
        return "routing number " + routing + " fails the check digit (expected " +
               std::to_string(aba_check_digit(routing)) + ")";
    out.routing = routing;

    out.on_us = trim(describe(item.on_us));
    if (out.on_us.size() > on_us_width) return "on-us field '" + out.on_us + "' is longer than 20 characters";
    if (!micr_characters(out.on_us, true))
        return "on-us field '" + out.on_us + "' holds characters other than digits, blanks, '/', '-' and '*'";
    out.aux_on_us = trim(describe(item.aux_on_us));
    if (out.aux_on_us.size() > aux_on_us_width)
        return "auxiliary on-us field '" + out.aux_on_us + "' is longer than 15 characters";
    if (!micr_characters(out.aux_on_us, false))
        return "auxiliary on-us field '" + out.aux_on_us + "' holds characters other than digits, blanks, '-' and '*'";
    out.epc = describe(item.epc);
    if (out.epc.size() > 1 || (out.epc.size() == 1 && !holds_type(out.epc, field_type::ns)))
        return "external processing code '" + out.epc + "' is not one digit or special character";

    if (!item.has_amount) return "no amount";
    if (item.amount_cents == 0) return "amount is zero";
    if (item.amount_cents < 0) return "amount is negative";
    if (item.amount_cents > TAVRIN_X9_MAX_AMOUNT)
        return "amount " + std::to_string(item.amount_cents) + " is more than 10 digits of cents";
    out.amount = static_cast<std::uint64_t>(item.amount_cents);
    if (item.micr_valid < TAVRIN_X9_MICR_NOT_REPORTED || item.micr_valid > TAVRIN_X9_MICR_FIELD_MISSING_AND_ERROR)
        return "MICR valid indicator " + std::to_string(item.micr_valid) + " is not 0 to 4";
    out.micr_valid = item.micr_valid;

    if (auto why = check_image(item.front_tiff, item.front_tiff_size, "front"); !why.empty()) return why;
    if (auto why = check_image(item.back_tiff, item.back_tiff_size, "back"); !why.empty()) return why;
    if (item.front_analysis != nullptr) {
        if (auto why = check_analysis(*item.front_analysis); !why.empty()) return "front image analysis: " + why;
        out.front_analysis = *item.front_analysis;
    }
    if (item.back_analysis != nullptr) {
        if (auto why = check_analysis(*item.back_analysis); !why.empty()) return "back image analysis: " + why;
        out.back_analysis = *item.back_analysis;
    }
    out.front.assign(item.front_tiff, item.front_tiff + item.front_tiff_size);
    out.back.assign(item.back_tiff, item.back_tiff + item.back_tiff_size);
    return {};
}

std::vector<std::uint8_t> build_file(const profile& p, const std::vector<item_data>& items, std::string& error) {
    const std::size_t per_bundle = p.items_per_bundle;
    const std::size_t bundles = (items.size() + per_bundle - 1) / per_bundle;
    std::uint64_t total = 0, records = records_per_file + records_per_bundle * bundles;
    for (std::size_t b = 0; b < bundles; ++b) {
        std::uint64_t bundle_total = 0;
        for (std::size_t i = b * per_bundle; i < std::min(items.size(), (b + 1) * per_bundle); ++i)
            bundle_total += items[i].amount;
        if (bundle_total > max_bundle_amount) {
            error = "bundle " + std::to_string(b + 1) + "'s total is more than 12 digits of cents";
            return {};
        }
        total += bundle_total;
    }
    for (const auto& it : items) records += records_per_item + (it.front_analysis ? 1 : 0) + (it.back_analysis ? 1 : 0);
    if (total > max_letter_amount || items.size() > max_letter_items || 2 * items.size() > max_letter_images ||
        records > max_records) {
        error = "the items' count or total is too large for one cash letter file";
        return {};
    }
    if (p.first_item_sequence + items.size() - 1 > max_item_sequence) {
        error = "item sequence numbers would pass 15 digits";
        return {};
    }

    // The credit total indicator came with the 2008 standard; DSTU X9.37-2003
    // files keep its place blank.
    const std::string credit_total = p.standard_level == "03" ? " " : "0";
    file_builder out(p.enc);
    out.record("01" + p.standard_level + (p.test_file ? "T" : "P") + p.destination_routing + p.origin_routing +
               p.creation_date + p.creation_time + "N" + left(p.destination_name, 18) + left(p.origin_name, 18) +
               left(p.file_id_modifier, 1) + "US" + std::string(4, ' ') + " ");
    out.record("1001" + p.destination_routing + p.ece_routing + p.business_date + p.creation_date + p.creation_time +
               "IG" + left(p.cash_letter_id, 8) + left(p.contact_name, 14) + left(p.contact_phone, 10) + "    ");

    std::uint64_t letter_images = 0;
    for (std::size_t b = 0; b < bundles; ++b) {
        out.record("2001" + p.destination_routing + p.ece_routing + p.business_date + p.creation_date +
                   zero_fill(b + 1, 10) + zero_fill(b + 1, 4) + left(p.cycle, 2) + std::string(26, ' '));
        std::uint64_t bundle_total = 0, micr_valid_total = 0, images = 0;
        const std::size_t first = b * per_bundle, end = std::min(items.size(), first + per_bundle);
        for (std::size_t i = first; i < end; ++i) {
            const item_data& it = items[i];
            const std::string sequence = zero_fill(p.first_item_sequence + i, sequence_width);
            const char valid = it.micr_valid == 0 ? ' ' : static_cast<char>('0' + it.micr_valid);
            out.record("25" + right(it.aux_on_us, aux_on_us_width) + left(it.epc, 1) + it.routing +
                       right(it.on_us, on_us_width) + zero_fill(it.amount, 10) + sequence + "G " + valid + "Y010B");
            out.record("261" + p.ece_routing + p.business_date + sequence + left(p.deposit_account, 18) +
                       left(p.deposit_branch, 5) + std::string(15, ' ') + "Y20" + std::string(4, ' '));
            const std::vector<std::uint8_t>* views[2] = {&it.front, &it.back};
            const std::optional<Tavrin_X9_Image_Analysis>* analyses[2] = {&it.front_analysis, &it.back_analysis};
            for (int side = 0; side < 2; ++side) {
                const auto& image = *views[side];
                const std::string size7 = zero_fill(image.size(), 7);
                out.record("501" + p.ece_routing + p.creation_date + "0000" + size7 + std::to_string(side) + "000" +
                           std::string(21, ' ') + "0" + std::string(9, ' ') + "0" + std::string(13, ' '));
                out.record("52" + p.ece_routing + p.business_date + left(p.cycle, 2) + sequence + std::string(48, ' ') +
                               "0" + std::string(16, ' ') + "0000" + "00000" + size7,
                           image);
                if (*analyses[side]) out.record(analysis_record(**analyses[side]));
                ++images;
            }
            bundle_total += it.amount;
            if (it.micr_valid == TAVRIN_X9_MICR_GOOD) micr_valid_total += it.amount;
        }
        out.record("70" + zero_fill(end - first, 4) + zero_fill(bundle_total, 12) + zero_fill(micr_valid_total, 12) +
                   zero_fill(images, 5) + std::string(20, ' ') + credit_total + std::string(24, ' '));
        letter_images += images;
    }
    out.record("90" + zero_fill(bundles, 6) + zero_fill(items.size(), 8) + zero_fill(total, 14) +
               zero_fill(letter_images, 9) + left(p.origin_name, 18) + std::string(8, ' ') + credit_total +
               std::string(14, ' '));
    const std::size_t record_count = out.records() + 1;
    out.record("99" + zero_fill(1, 6) + zero_fill(record_count, 8) + zero_fill(items.size(), 8) + zero_fill(total, 16) +
               left(p.contact_name, 14) + left(p.contact_phone, 10) + credit_total + std::string(15, ' '));
    return out.take();
}

bool write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    const auto fail = [&](const char* step) {
        error = std::string(step) + " " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    };
    // mkstemp makes it 0600; the finished file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        ::close(fd);
        return fail("cannot set the mode of");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ::close(fd);
            return fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return fail("cannot write");
    }
    if (::close(fd) != 0) return fail("cannot write");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename the finished file to");
    return true;
}

} // namespace tavrin::x9
