#include "reader.h"

#include "fields.h"
#include "layout.h"
#include "tiff_check.h"

#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>

namespace tavrin::x9 {

namespace {

constexpr std::size_t prefix_size = 4;
constexpr std::size_t max_addenda_a = 9;
constexpr std::size_t max_addenda = 99;
constexpr std::size_t key_length_width = 4;
constexpr std::size_t signature_length_width = 5;
constexpr std::size_t image_length_width = 7;
constexpr std::size_t image_data_fixed_text = 105; // 52 positions 1-105

std::uint32_t big_endian_32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// An NB length field: digits, blanks around them allowed; blank is 0.
std::optional<std::size_t> length_value(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return 0;
    const auto n = parse_digits(t);
    if (!n) return std::nullopt;
    return static_cast<std::size_t>(*n);
}

// Where the variable parts of a type 52 record lie, read from its own fields.
struct image_data_layout {
    std::size_t key = 0, signature = 0, image = 0;
    std::size_t total() const { return image_data_fixed_length + key + signature + image; }
    std::size_t key_at() const { return image_data_fixed_text; }
    std::size_t signature_length_at() const { return image_data_fixed_text + key; }
    std::size_t signature_at() const { return signature_length_at() + signature_length_width; }
    std::size_t image_length_at() const { return signature_at() + signature; }
    std::size_t image_at() const { return image_length_at() + image_length_width; }
};

std::optional<image_data_layout> read_image_data_layout(std::span<const std::uint8_t> body, encoding enc) {
    image_data_layout l;
    if (body.size() < image_data_fixed_text) return std::nullopt;
    const auto key = length_value(decode(body.subspan(image_data_key_length_pos - 1, key_length_width), enc));
    if (!key) return std::nullopt;
    l.key = *key;
    if (body.size() < l.signature_at()) return std::nullopt;
    const auto sig = length_value(decode(body.subspan(l.signature_length_at(), signature_length_width), enc));
    if (!sig) return std::nullopt;
    l.signature = *sig;
    if (body.size() < l.image_at()) return std::nullopt;
    const auto image = length_value(decode(body.subspan(l.image_length_at(), image_length_width), enc));
    if (!image) return std::nullopt;
    l.image = *image;
    return l;
}

std::optional<std::size_t> addendum_b_length(std::span<const std::uint8_t> body, encoding enc) {
    constexpr std::size_t key_length_at = 18; // 27 positions 19-22
    if (body.size() < key_length_at + key_length_width) return std::nullopt;
    const auto key = parse_digits(decode(body.subspan(key_length_at, key_length_width), enc));
    if (!key) return std::nullopt;
    return addendum_b_fixed_length + static_cast<std::size_t>(*key);
}

std::string label(const field_spec& f) { return "f" + std::to_string(f.number) + " " + f.name; }

const field_spec& spec_field(const record_form& s, int number) {
    for (const auto& f : s.fields)
        if (f.number == number) return f;
    return s.fields.front(); // not reached: callers name fields of the layout
}

struct item_state {
    bool open = false;
    std::size_t record_index = 0;
    std::uint64_t offset = 0;
    std::size_t slot = 0; // into check_result::items
    std::string sequence;
    std::optional<std::uint64_t> declared_addenda;
    std::size_t a_count = 0, b_count = 0, c_count = 0;
    int stage = 26; // the earliest record type still allowed: 26, 27, 28, then 50 for the views
    char bofd = ' ';
    // The 50 waiting for its 52.
    bool awaiting_data = false;
    std::size_t view_index = 0;
    std::uint64_t view_offset = 0;
    char view_indicator = '1';
    std::string view_format, view_compression, view_size;
    char view_side = '0';
    char view_signature = ' ';
    bool last_was_data = false;
};

struct bundle_state {
    bool open = false;
    std::size_t items = 0, images = 0;
    std::uint64_t amount = 0, micr_valid_amount = 0;
    std::string ece, date, cycle;
};

struct letter_state {
    bool open = false;
    std::size_t bundles = 0, items = 0, images = 0;
    std::uint64_t amount = 0;
    std::string collection;
    char record_type = 'I';
    char documentation = ' ';
};

class checker {
public:
    explicit checker(check_result& r) : r_(r), data_(r.bytes) {}

    void run() {
        if (data_.empty()) {
            file_finding(severity::error, "the file is empty");
            return;
        }
        r_.summary.length_prefixed = data_.size() >= 2 && data_[0] == 0 && data_[1] == 0;
        detect_encoding();
        if (r_.summary.length_prefixed)
            frame_prefixed();
        else
            frame_plain();
        end_of_file();
        if (unlisted_ > 0)
            r_.findings.push_back(
                {severity::warning, 0, 0, -1, "", std::to_string(unlisted_) + " further findings are not listed"});
    }

private:
    check_result& r_;
    std::span<const std::uint8_t> data_;
    encoding enc_ = encoding::ebcdic;
    std::size_t unlisted_ = 0;

    // The record being read.
    std::size_t index_ = 0;
    std::uint64_t offset_ = 0;
    int type_ = -1;

    bool file_open_ = false, file_closed_ = false;
    std::size_t letters_ = 0, file_items_ = 0;
    std::uint64_t file_amount_ = 0;
    letter_state letter_;
    bundle_state bundle_;
    item_state item_;
    std::set<std::pair<std::string, std::string>> letter_ids_;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> sequences_;

    void add(severity s, std::size_t index, std::uint64_t offset, int type, std::string field, std::string message) {
        (s == severity::error ? r_.summary.errors : r_.summary.warnings)++;
        if (r_.findings.size() >= max_listed_findings) {
            ++unlisted_;
            return;
        }
        r_.findings.push_back({s, index, offset, type, std::move(field), std::move(message)});
    }
    void error(std::string field, std::string message) {
        add(severity::error, index_, offset_, type_, std::move(field), std::move(message));
    }
    void warning(std::string field, std::string message) {
        add(severity::warning, index_, offset_, type_, std::move(field), std::move(message));
    }
    void error(const field_spec& f, std::string message) { error(label(f), std::move(message)); }
    void warning(const field_spec& f, std::string message) { warning(label(f), std::move(message)); }
    void file_finding(severity s, std::string message) { add(s, 0, 0, -1, "", std::move(message)); }

    // ---- framing ---------------------------------------------------------

    void detect_encoding() {
        const std::size_t at = r_.summary.length_prefixed ? prefix_size : 0;
        if (data_.size() >= at + 2) {
            if (data_[at] == 0xF0 && data_[at + 1] == 0xF1) {
                enc_ = encoding::ebcdic;
                r_.summary.encoding_known = true;
            } else if (data_[at] == '0' && data_[at + 1] == '1') {
                enc_ = encoding::ascii;
                r_.summary.encoding_known = true;
            } else {
                // No file header to tell: EBCDIC digits and letters lie above 0x80.
                enc_ = data_[at] >= 0x80 ? encoding::ebcdic : encoding::ascii;
            }
        }
        r_.summary.enc = enc_;
        if (r_.summary.encoding_known && enc_ == encoding::ascii)
            file_finding(severity::warning, "ASCII character set: exchanged only by agreement with the receiver");
        if (!r_.summary.length_prefixed)
            file_finding(severity::warning,
                         "records without 4-byte length prefixes: a debugging layout, not the exchange format");
    }

    void frame_prefixed() {
        std::size_t pos = 0;
        while (pos < data_.size()) {
            const std::size_t left = data_.size() - pos;
            if (left < prefix_size) {
                next_record(pos);
                error("", "the file ends inside a length prefix (" + std::to_string(left) + " bytes left)");
                return;
            }
            const std::size_t length = big_endian_32(data_.data() + pos);
            if (length > left - prefix_size) {
                next_record(pos);
                error("", "record length " + std::to_string(length) + " runs past the end of the file (" +
                              std::to_string(left - prefix_size) + " bytes left)");
                return;
            }
            next_record(pos);
            record(data_.subspan(pos + prefix_size, length));
            pos += prefix_size + length;
        }
    }

    void frame_plain() {
        std::size_t pos = 0;
        bool line_ends = false;
        while (pos < data_.size()) {
            // Line ends between records (ASCII debugging files).
            while (pos < data_.size() && (data_[pos] == '\n' || data_[pos] == '\r')) {
                ++pos;
                line_ends = true;
            }
            if (pos >= data_.size()) break;
            const auto rest = data_.subspan(pos);
            next_record(pos);
            std::size_t length = fixed_record_length;
            if (rest.size() >= 2) {
                const std::string t = decode(rest.first(2), enc_);
                if (t == "52") {
                    const auto l = read_image_data_layout(rest, enc_);
                    if (!l) {
                        error("", "image data record whose lengths cannot be read: the file cannot be framed further");
                        return;
                    }
                    length = l->total();
                } else if (t == "27") {
                    const auto l = addendum_b_length(rest, enc_);
                    if (!l) {
                        error("", "addendum B record whose key length cannot be read: the file cannot be framed "
                                  "further");
                        return;
                    }
                    length = *l;
                }
            }
            if (length > rest.size()) {
                error("", "the file ends inside a record (" + std::to_string(rest.size()) + " of " +
                              std::to_string(length) + " bytes)");
                return;
            }
            record(rest.first(length));
            pos += length;
        }
        if (line_ends) file_finding(severity::warning, "line ends between records");
    }

    void next_record(std::size_t pos) {
        ++index_;
        offset_ = pos;
        type_ = -1;
        r_.summary.records = index_;
    }

    // ---- one record ------------------------------------------------------

    void record(std::span<const std::uint8_t> body) {
        if (body.size() < 2) {
            error("", "record of " + std::to_string(body.size()) + " bytes holds no record type");
            return;
        }
        const std::string type_text = decode(body.first(2), enc_);
        if (!all_digits(type_text)) {
            error("f1 Record Type", "record type '" + printable(type_text) + "' is not numeric");
            return;
        }
        type_ = std::stoi(type_text);
        if (index_ == 1 && type_ != 1)
            error("f1 Record Type", "the first record is type " + type_text + ", not a file header (01)");
        if (!known_record_type(type_)) {
            error("f1 Record Type", "unknown record type " + type_text);
            return;
        }
        if (file_closed_) error("", "record after the file control record (99)");

        const record_form* form = find_record_form(type_);
        if (form == nullptr) {
            other_record(body);
            return;
        }
        std::optional<image_data_layout> image_layout;
        if (!length_fits(*form, body, image_layout)) return;
        const std::size_t text_length = type_ == 52 ? image_data_fixed_text : static_cast<std::size_t>(form->length);
        const std::string text = decode(body.first(text_length), enc_);
        check_fields(*form, text);

        switch (type_) {
        case 1: file_header(*form, text); break;
        case 10: cash_letter_header(*form, text); break;
        case 20: bundle_header(*form, text); break;
        case 25: check_detail(*form, text); break;
        case 26: addendum_a(*form, text); break;
        case 27: addendum_b(body); break;
        case 28: addendum_c(*form, text); break;
        case 50: image_view_detail(*form, text); break;
        case 52: image_view_data(*form, text, body, image_layout); break;
        case 54: image_view_analysis(*form, text); break;
        case 70: bundle_control(*form, text); break;
        case 90: cash_letter_control(*form, text); break;
        case 99: file_control(*form, text); break;
        default: break;
        }
        if (type_ != 52) item_.last_was_data = false;
    }

    static std::string printable(std::string_view s) {
        std::string out;
        for (char c : s) out += (c >= 0x20 && c <= 0x7E) ? c : '?';
        return out;
    }

    bool length_fits(const record_form& form, std::span<const std::uint8_t> body,
                     std::optional<image_data_layout>& image_layout) {
        const std::size_t size = body.size();
        if (type_ == 52) {
            if (size < image_data_fixed_length) {
                error("", "image data record of " + std::to_string(size) + " bytes, shorter than its fixed " +
                              std::to_string(image_data_fixed_length));
                return false;
            }
            image_layout = read_image_data_layout(body, enc_);
            if (!image_layout) {
                error("", "the lengths of the key, signature or image data are not numeric");
                return true;
            }
            if (image_layout->total() != size) {
                error("", "record length " + std::to_string(size) + " is not 117 + key " +
                              std::to_string(image_layout->key) + " + signature " +
                              std::to_string(image_layout->signature) + " + image " +
                              std::to_string(image_layout->image) + " = " + std::to_string(image_layout->total()));
                image_layout.reset();
            }
            return true;
        }
        if (type_ == 27) {
            const auto expected = addendum_b_length(body, enc_);
            if (!expected || *expected != size) {
                error("", "record length " + std::to_string(size) + " is not 46 + its key length");
                return false;
            }
            return true;
        }
        if (size < static_cast<std::size_t>(form.length)) {
            error("", "record of " + std::to_string(size) + " bytes, shorter than " + std::to_string(form.length));
            return false;
        }
        if (size != static_cast<std::size_t>(form.length))
            error("", "record of " + std::to_string(size) + " bytes, not " + std::to_string(form.length));
        return true;
    }

    void check_fields(const record_form& form, std::string_view text) {
        for (const field_spec& f : form.fields) {
            const std::string_view v = field_text(text, f);
            if (f.rule == value_rule::reserved_routing) {
                if (is_blank(v)) continue;
                if (all_digits(v))
                    warning(f, "a return location routing number in a field reserved since 2008 (profile choice)");
                else
                    error(f, "reserved field is not blank");
                continue;
            }
            if (f.type == field_type::b) {
                if (!is_blank(v)) error(f, "reserved field is not blank");
                continue;
            }
            if (is_blank(v)) {
                if (f.mandatory) error(f, "mandatory field is blank");
                continue;
            }
            if (!holds_type(v, f.type)) {
                error(f, "'" + printable(v) + "' is not of type " + type_name(f.type));
                continue;
            }
            if (!code_listed(v, f.codes)) {
                error(f, "'" + std::string(v) + "' is not one of the field's codes");
                continue;
            }
            switch (f.rule) {
            case value_rule::date:
                if (!valid_date(v)) error(f, "'" + std::string(v) + "' is not a date (YYYYMMDD)");
                break;
            case value_rule::time:
                if (!valid_time(v)) error(f, "'" + std::string(v) + "' is not a time (HHMM)");
                break;
            case value_rule::routing:
            case value_rule::ece_routing: check_routing(f, v, f.rule == value_rule::ece_routing); break;
            default: break;
            }
        }
    }

    void check_routing(const field_spec& f, std::string_view v, bool may_be_other_number) {
        if (v.find_first_not_of('0') == std::string_view::npos) {
            error(f, "routing number is all zeros");
            return;
        }
        if (aba_valid(v)) return;
        const std::string message = "routing number " + std::string(v) + " fails the check digit (expected " +
                                    std::to_string(aba_check_digit(v)) + ")";
        if (may_be_other_number)
            warning(f, message + "; only a receiver that takes a customer number accepts it");
        else
            error(f, message);
    }

    void other_record(std::span<const std::uint8_t> body) {
        if (body.size() < fixed_record_length)
            error("", "record of " + std::to_string(body.size()) + " bytes, shorter than 80");
        if (type_ == 85) {
            if (!letter_.open)
                error("", "routing number summary outside a cash letter");
            else if (letter_.collection != "00" && letter_.collection != "01" && letter_.collection != "02")
                error("", "routing number summary in a cash letter of collection type " + letter_.collection +
                              " (only 00-02)");
            return;
        }
        warning("", "record type " + std::to_string(type_) + " is outside a forward image cash letter; not checked");
    }

    // ---- structure -------------------------------------------------------

    bool has_number(const record_form& s, std::string_view text, int field, std::uint64_t& out) {
        const auto v = parse_digits(field_text(text, spec_field(s, field)));
        if (!v) return false;
        out = *v;
        return true;
    }

    void compare(const record_form& s, std::string_view text, int field, std::uint64_t actual, const char* what) {
        std::uint64_t stated = 0;
        if (!has_number(s, text, field, stated)) return; // its type is reported already
        if (stated != actual)
            error(spec_field(s, field),
                  "says " + std::to_string(stated) + ", but " + what + " " + std::to_string(actual));
    }

    void file_header(const record_form& s, std::string_view text) {
        if (file_open_) {
            error("", "a second file header");
            return;
        }
        if (index_ != 1) error("", "the file header is not the first record");
        file_open_ = true;
        if (field_text(text, spec_field(s, 8)) == "Y")
            warning(spec_field(s, 8), "resent file: some receivers take only 'N'");
    }

    void close_item() {
        if (!item_.open) return;
        if (item_.awaiting_data)
            add(severity::error, item_.view_index, item_.view_offset, 50, "",
                "image view detail not followed by its image view data (52)");
        const std::size_t seen = item_.a_count + item_.b_count + item_.c_count;
        if (item_.declared_addenda && *item_.declared_addenda != seen)
            add(severity::error, item_.record_index, item_.offset, 25, label(spec_field(*find_record_form(25), 13)),
                "says " + std::to_string(*item_.declared_addenda) + ", but " + std::to_string(seen) +
                    " addendum records follow");
        if (item_.bofd == 'Y' && item_.a_count == 0)
            add(severity::warning, item_.record_index, item_.offset, 25, label(spec_field(*find_record_form(25), 12)),
                "the BOFD truncated the item but no addendum A (26) carries its endorsement");
        item_ = item_state{};
    }

    void close_bundle() {
        close_item();
        if (!bundle_.open) return;
        letter_.bundles++;
        letter_.items += bundle_.items;
        letter_.amount += bundle_.amount;
        letter_.images += bundle_.images;
        bundle_ = bundle_state{};
    }

    void close_letter() {
        close_bundle();
        if (!letter_.open) return;
        letters_++;
        file_items_ += letter_.items;
        file_amount_ += letter_.amount;
        letter_ = letter_state{};
    }

    void cash_letter_header(const record_form& s, std::string_view text) {
        if (letter_.open) {
            error("", "cash letter header while the previous cash letter is open (no 90 before it)");
            close_letter();
        }
        letter_.open = true;
        r_.summary.cash_letters++;
        letter_.collection = std::string(field_text(text, spec_field(s, 2)));
        letter_.record_type = field_text(text, spec_field(s, 8))[0];
        letter_.documentation = field_text(text, spec_field(s, 9))[0];
        const std::string id(field_text(text, spec_field(s, 10)));
        const std::string date(field_text(text, spec_field(s, 5)));
        if (!is_blank(id) && !letter_ids_.insert({date, id}).second)
            error(spec_field(s, 10), "cash letter ID '" + id + "' used twice on business date " + date);
    }

    void bundle_header(const record_form& s, std::string_view text) {
        if (!letter_.open) {
            error("", "bundle header outside a cash letter");
            return;
        }
        if (bundle_.open) {
            error("", "bundle header while the previous bundle is open (no 70 before it)");
            close_bundle();
        }
        bundle_.open = true;
        r_.summary.bundles++;
        const std::string collection(field_text(text, spec_field(s, 2)));
        if (letter_.collection != "99" && collection != letter_.collection)
            error(spec_field(s, 2),
                  "collection type " + collection + " differs from the cash letter's " + letter_.collection);
        if (letter_.record_type == 'N') error("", "a bundle in a cash letter that says it has no items (type N)");
        bundle_.ece = std::string(field_text(text, spec_field(s, 4)));
        bundle_.date = std::string(field_text(text, spec_field(s, 5)));
        bundle_.cycle = std::string(field_text(text, spec_field(s, 9)));
    }

    void check_detail(const record_form& s, std::string_view text) {
        if (!bundle_.open) {
            error("", "check detail outside a bundle");
            return;
        }
        close_item();
        item_.open = true;
        item_.record_index = index_;
        item_.offset = offset_;
        item_.sequence = std::string(field_text(text, spec_field(s, 8)));
        item_.declared_addenda = parse_digits(field_text(text, spec_field(s, 13)));
        if (item_.declared_addenda && *item_.declared_addenda > max_addenda)
            error(spec_field(s, 13), "more than 99 addenda");
        item_.bofd = field_text(text, spec_field(s, 12))[0];

        const std::string routing =
            std::string(field_text(text, spec_field(s, 4))) + std::string(field_text(text, spec_field(s, 5)));
        if (all_digits(routing)) {
            if (routing.find_first_not_of('0') == std::string::npos)
                error(spec_field(s, 4), "payor routing number is all zeros");
            else if (!aba_valid(routing))
                error(spec_field(s, 5), "check digit " + routing.substr(8) + " of routing number " + routing +
                                            " is wrong (expected " + std::to_string(aba_check_digit(routing)) + ")");
        }
        if (letter_.documentation == 'Z' && is_blank(field_text(text, spec_field(s, 9))))
            error(spec_field(s, 9), "blank, but the cash letter says the documentation type varies by item (Z)");

        read_item it;
        it.record_index = index_;
        it.cash_letter = r_.summary.cash_letters;
        it.bundle = r_.summary.bundles;
        it.routing = routing;
        it.aux_on_us = trim(field_text(text, spec_field(s, 2)));
        it.epc = trim(field_text(text, spec_field(s, 3)));
        it.on_us = trim(field_text(text, spec_field(s, 6)));
        it.sequence = item_.sequence;
        const char valid = field_text(text, spec_field(s, 11))[0];
        it.micr_valid = valid >= '1' && valid <= '4' ? valid - '0' : 0;
        std::uint64_t amount = 0;
        if (has_number(s, text, 7, amount)) {
            it.amount_cents = static_cast<std::int64_t>(amount);
            bundle_.amount += amount;
            r_.summary.total_cents += amount;
            if (valid == '1') bundle_.micr_valid_amount += amount;
        }
        bundle_.items++;
        r_.summary.items++;
        item_.slot = r_.items.size();
        r_.items.push_back(std::move(it));

        if (!is_blank(item_.sequence) &&
            !sequences_.insert({bundle_.ece, bundle_.date, bundle_.cycle, item_.sequence}).second)
            error(spec_field(s, 8), "item sequence number " + trim(item_.sequence) +
                                        " used twice for the same institution, business date and cycle");
    }

    bool in_item(const char* what) {
        if (item_.open) return true;
        error("", std::string(what) + " outside an item (no check detail before it)");
        return false;
    }

    void addendum_a(const record_form& s, std::string_view text) {
        if (!in_item("addendum A")) return;
        if (item_.stage > 26) error("", "addendum A after an addendum B or C or an image view");
        item_.stage = 26;
        ++item_.a_count;
        std::uint64_t number = 0;
        if (has_number(s, text, 2, number) && number != item_.a_count)
            error(spec_field(s, 2),
                  "record number " + std::to_string(number) + ", expected " + std::to_string(item_.a_count));
        if (item_.a_count > max_addenda_a) error("", "more than 9 addendum A records");
    }

    void addendum_b(std::span<const std::uint8_t> body) {
        if (!in_item("addendum B")) return;
        if (item_.stage > 27) error("", "addendum B after an addendum C or an image view");
        if (item_.b_count > 0) error("", "a second addendum B");
        item_.stage = 27;
        ++item_.b_count;
        // Key, description, user field and reserved after the fixed start.
        const std::size_t key = body.size() - addendum_b_fixed_length;
        const std::string rest = decode(body.subspan(22), enc_);
        if (!holds_type(std::string_view(rest).substr(0, key + 19), field_type::ans))
            error("f5 Image Reference Key", "key or description holds characters outside ANS");
        if (!is_blank(std::string_view(rest).substr(key + 19))) error("f8 Reserved", "reserved field is not blank");
    }

    void addendum_c(const record_form& s, std::string_view text) {
        if (!in_item("addendum C")) return;
        if (item_.stage > 28) error("", "addendum C after an image view");
        item_.stage = 28;
        ++item_.c_count;
        std::uint64_t number = 0;
        if (has_number(s, text, 2, number) && number != item_.c_count)
            error(spec_field(s, 2),
                  "record number " + std::to_string(number) + ", expected " + std::to_string(item_.c_count));
        if (item_.a_count + item_.b_count + item_.c_count > max_addenda) error("", "more than 99 addenda");
    }

    void image_view_detail(const record_form& s, std::string_view text) {
        if (!in_item("image view detail")) return;
        if (item_.awaiting_data) {
            add(severity::error, item_.view_index, item_.view_offset, 50, "",
                "image view detail not followed by its image view data (52)");
        }
        item_.stage = 50;
        item_.awaiting_data = true;
        item_.view_index = index_;
        item_.view_offset = offset_;
        item_.view_indicator = field_text(text, spec_field(s, 2))[0];
        item_.view_format = std::string(field_text(text, spec_field(s, 5)));
        item_.view_compression = std::string(field_text(text, spec_field(s, 6)));
        item_.view_size = std::string(field_text(text, spec_field(s, 7)));
        item_.view_side = field_text(text, spec_field(s, 8))[0];
        item_.view_signature = field_text(text, spec_field(s, 10))[0];
        bundle_.images++;
        if (letter_.record_type != 'I' && letter_.record_type != 'F')
            error("", std::string("image view in a cash letter of record type '") + letter_.record_type +
                          "' (images need 'I' or 'F')");
        if (item_.view_signature == '1')
            for (int f : {11, 12, 13, 14})
                if (is_blank(field_text(text, spec_field(s, f))))
                    error(spec_field(s, f), "blank, but the view says it is signed (f10 = 1)");
    }

    void image_view_data(const record_form& s, std::string_view text, std::span<const std::uint8_t> body,
                         const std::optional<image_data_layout>& layout) {
        if (!in_item("image view data")) return;
        if (!item_.awaiting_data) {
            error("", "image view data without its image view detail (50) before it");
            return;
        }
        item_.awaiting_data = false;
        item_.last_was_data = true;
        const auto key_mismatch = [&](int field, const std::string& ours, const char* whose) {
            const std::string_view v = field_text(text, spec_field(s, field));
            if (v != ours)
                error(spec_field(s, field), "'" + printable(v) + "' differs from " + whose + " '" + ours + "'");
        };
        key_mismatch(2, bundle_.ece, "the bundle's ECE routing number");
        key_mismatch(3, bundle_.date, "the bundle's business date");
        key_mismatch(4, bundle_.cycle, "the bundle's cycle number");
        key_mismatch(5, item_.sequence, "the item's sequence number");
        if (!layout) return;
        if (layout->key > 0 && !holds_type(decode(body.subspan(layout->key_at(), layout->key), enc_), field_type::ans))
            error("f15 Image Reference Key", "holds characters outside ANS");
        const bool view_present = item_.view_indicator != '0';
        if (!view_present) {
            if (layout->image != 0) error("f18 Length of Image Data", "image data, but the 50 says there is no view");
            for (int f : {6, 7, 8})
                if (!is_blank(field_text(text, spec_field(s, f))))
                    error(spec_field(s, f), "not blank, but the 50 says there is no view");
            return;
        }
        if (layout->image == 0) {
            error("f18 Length of Image Data", "no image data, but the 50 says a view is present");
            return;
        }
        if (item_.view_signature == '1' && layout->signature == 0)
            error("f16 Length of Digital Signature", "no signature, but the 50 says the view is signed");
        if (all_digits(item_.view_size) && parse_digits(item_.view_size) != layout->image)
            add(severity::warning, item_.view_index, item_.view_offset, 50, "f7 Image View Data Size",
                "says " + trim(item_.view_size) + ", the image data holds " + std::to_string(layout->image) +
                    " bytes (the image data's length is used)");
        const auto image = body.subspan(layout->image_at(), layout->image);
        const bool tiff_g4 = (item_.view_format == "00" || is_blank(item_.view_format)) &&
                             (item_.view_compression == "00" || is_blank(item_.view_compression));
        if (tiff_g4) {
            tiff_facts facts;
            const std::string why = check_g4_tiff(image, facts);
            if (!why.empty()) {
                if (facts.is_tiff && !facts.little_endian && why.rfind("big-endian", 0) == 0)
                    warning("f19 Image Data", why + " by the Federal Reserve's rules");
                else
                    error("f19 Image Data", why + ", but the 50 says TIFF Group 4");
            }
        }
        r_.summary.images++;
        read_item& it = r_.items[item_.slot];
        image_ref& ref = item_.view_side == '1' ? it.back : it.front;
        if (!ref.present) {
            ref.present = true;
            ref.offset = static_cast<std::size_t>(body.data() - data_.data()) + layout->image_at();
            ref.size = layout->image;
        }
    }

    void image_view_analysis(const record_form& s, std::string_view text) {
        if (!in_item("image view analysis")) return;
        if (!item_.last_was_data) error("", "image view analysis not right after an image view data record (52)");
        const auto digit = [&](int field) {
            const char c = field_text(text, spec_field(s, field))[0];
            return c >= '0' && c <= '2' ? c - '0' : -1;
        };
        const auto group = [&](int global, int first, int last, const char* name) {
            const int g = digit(global);
            if (g < 0) return;
            bool any_one = false, any_run = false;
            for (int f = first; f <= last; ++f) {
                const int v = digit(f);
                any_one = any_one || v == 1;
                any_run = any_run || v == 1 || v == 2;
            }
            const field_spec& gf = spec_field(s, global);
            if (g == 0 && any_run) error(gf, std::string("0 (not run), but ") + name + " tests report results");
            if (g == 2 && any_one) error(gf, std::string("2 (none reported), but a ") + name + " test reports one");
            if (g == 1 && !any_one)
                error(gf, std::string("1 (a condition reported), but no ") + name + " test reports one");
        };
        group(2, 5, 11, "quality");
        group(3, 15, 26, "usability");
        if (digit(4) == 1 && is_blank(field_text(text, spec_field(s, 28))))
            error(spec_field(s, 4), "1 (results in the user field), but the user field is blank");
    }

    void bundle_control(const record_form& s, std::string_view text) {
        if (!bundle_.open) {
            error("", "bundle control without an open bundle");
            return;
        }
        close_item();
        compare(s, text, 2, bundle_.items, "the bundle holds");
        compare(s, text, 3, bundle_.amount, "its items' amounts add up to");
        if (!is_blank(field_text(text, spec_field(s, 4))))
            compare(s, text, 4, bundle_.micr_valid_amount, "its items with a good MICR read (f11 = 1) add up to");
        compare(s, text, 5, bundle_.images, "the bundle's image view details number");
        close_bundle();
    }

    void cash_letter_control(const record_form& s, std::string_view text) {
        if (!letter_.open) {
            error("", "cash letter control without an open cash letter");
            return;
        }
        if (bundle_.open) error("", "the last bundle is not closed by a bundle control (70)");
        close_bundle();
        compare(s, text, 2, letter_.bundles, "the cash letter holds bundles:");
        compare(s, text, 3, letter_.items, "its bundles hold items:");
        compare(s, text, 4, letter_.amount, "its items' amounts add up to");
        compare(s, text, 5, letter_.images, "its image view details number");
        close_letter();
    }

    void file_control(const record_form& s, std::string_view text) {
        if (file_closed_) {
            error("", "a second file control record");
            return;
        }
        if (letter_.open) error("", "the last cash letter is not closed by a cash letter control (90)");
        close_letter();
        file_closed_ = true;
        compare(s, text, 2, letters_, "the file holds cash letters:");
        compare(s, text, 3, index_, "the file holds records:");
        compare(s, text, 4, file_items_, "its cash letters hold items:");
        compare(s, text, 5, file_amount_, "its items' amounts add up to");
    }

    void end_of_file() {
        close_item();
        if (!file_closed_) {
            if (letter_.open) file_finding(severity::error, "the file ends inside a cash letter (no 90)");
            file_finding(severity::error, "no file control record (99) at the end");
        }
    }
};

} // namespace

check_result check_bytes(std::vector<std::uint8_t> bytes) {
    check_result r;
    r.bytes = std::move(bytes);
    checker(r).run();
    return r;
}

} // namespace tavrin::x9
