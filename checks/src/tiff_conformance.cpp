#include "tiff_conformance.h"

#include "t6_decoder.h"
#include "tavrin_checks.h"

#include <map>
#include <optional>

namespace tavrin::checks {

namespace {

enum : int {
    new_subfile_type = 254,
    image_width = 256,
    image_length = 257,
    bits_per_sample = 258,
    compression = 259,
    photometric = 262,
    fill_order = 266,
    strip_offsets = 273,
    samples_per_pixel = 277,
    rows_per_strip = 278,
    strip_byte_counts = 279,
    x_resolution = 282,
    y_resolution = 283,
    t6_options = 293,
    resolution_unit = 296,
};

constexpr std::uint16_t tiff_magic = 42;
constexpr std::uint16_t bigtiff_magic = 43;
constexpr std::size_t header_size = 8;
constexpr std::size_t entry_size = 12;
constexpr int group4 = 4;
constexpr int white_is_zero = 0;
constexpr int inch = 2;
constexpr std::uint32_t allowed_dpi[] = {200, 240};

enum field_type : int { type_byte = 1, type_short = 3, type_long = 4, type_rational = 5 };

std::string tag_name(int tag) {
    static const std::map<int, const char*> names{{new_subfile_type, "NewSubfileType"},
                                                  {image_width, "ImageWidth"},
                                                  {image_length, "ImageLength"},
                                                  {bits_per_sample, "BitsPerSample"},
                                                  {compression, "Compression"},
                                                  {photometric, "PhotometricInterpretation"},
                                                  {fill_order, "FillOrder"},
                                                  {strip_offsets, "StripOffsets"},
                                                  {samples_per_pixel, "SamplesPerPixel"},
                                                  {rows_per_strip, "RowsPerStrip"},
                                                  {strip_byte_counts, "StripByteCounts"},
                                                  {x_resolution, "XResolution"},
                                                  {y_resolution, "YResolution"},
                                                  {t6_options, "T6Options"},
                                                  {resolution_unit, "ResolutionUnit"}};
    const auto it = names.find(tag);
    return "tag " + std::to_string(tag) + (it != names.end() ? std::string(" (") + it->second + ")" : "");
}

class reader {
public:
    reader(std::span<const std::uint8_t> bytes, bool little) : bytes_(bytes), little_(little) {}
    bool has(std::size_t at, std::size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
    std::uint32_t u16(std::size_t at) const {
        return little_ ? bytes_[at] | bytes_[at + 1] << 8 : bytes_[at] << 8 | bytes_[at + 1];
    }
    std::uint32_t u32(std::size_t at) const {
        return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool little_;
};

struct tag_entry {
    int tag = 0;
    int type = 0;
    std::uint32_t count = 0;
    std::size_t at = 0; // the entry's offset in the file
};

std::size_t type_size(int type) {
    switch (type) {
    case type_byte: return 1;
    case type_short: return 2;
    case type_long: return 4;
    case type_rational: return 8;
    default: return 0;
    }
}

class checker {
public:
    explicit checker(std::span<const std::uint8_t> bytes) : bytes_(bytes), in_(bytes, true) {}

    std::vector<tiff_finding> run() {
        if (bytes_.size() < header_size) {
            add(TAVRIN_TIFF_UNREADABLE, 0, 0, "not a TIFF file: " + std::to_string(bytes_.size()) + " bytes");
            return found_;
        }
        const bool little = bytes_[0] == 'I' && bytes_[1] == 'I';
        const bool big = bytes_[0] == 'M' && bytes_[1] == 'M';
        if (!little && !big) {
            add(TAVRIN_TIFF_UNREADABLE, 0, 0, "not a TIFF file: no byte order mark (II or MM) at byte 0");
            return found_;
        }
        in_ = reader(bytes_, little);
        if (big)
            add(TAVRIN_TIFF_BYTE_ORDER, 0, 0,
                "byte order is big-endian (MM at byte 0); the exchange takes little-endian (II) only");
        const std::uint32_t magic = in_.u16(2);
        if (magic != tiff_magic) {
            add(TAVRIN_TIFF_UNREADABLE, 0, 2,
                magic == bigtiff_magic ? std::string("BigTIFF (43 at byte 2), not TIFF 6.0")
                                       : "not a TIFF 6.0 file: " + std::to_string(magic) + " at byte 2, not 42");
            return found_;
        }
        const std::uint32_t ifd = in_.u32(4);
        if (!in_.has(ifd, 2) || ifd < header_size) {
            add(TAVRIN_TIFF_UNREADABLE, 0, 4,
                "the first directory's offset " + std::to_string(ifd) + " is outside the file");
            return found_;
        }
        const std::uint32_t count = in_.u16(ifd);
        if (!in_.has(ifd + 2, static_cast<std::size_t>(count) * entry_size + 4)) {
            add(TAVRIN_TIFF_UNREADABLE, 0, ifd,
                "the directory at byte " + std::to_string(ifd) + " (" + std::to_string(count) +
                    " entries) runs past the end of the file");
            return found_;
        }
        int previous = -1;
        for (std::uint32_t i = 0; i < count; ++i) {
            tag_entry e;
            e.at = ifd + 2 + i * entry_size;
            e.tag = static_cast<int>(in_.u16(e.at));
            e.type = static_cast<int>(in_.u16(e.at + 2));
            e.count = in_.u32(e.at + 4);
            if (e.tag <= previous)
                add(TAVRIN_TIFF_TAG_ORDER, e.tag, static_cast<std::int64_t>(e.at),
                    tag_name(e.tag) + " at byte " + std::to_string(e.at) + " comes after tag " +
                        std::to_string(previous) + ": tags must be in ascending order");
            previous = std::max(previous, e.tag);
            if (!tags_.count(e.tag)) tags_[e.tag] = e;
        }
        const std::size_t next = ifd + 2 + static_cast<std::size_t>(count) * entry_size;
        if (const std::uint32_t second = in_.u32(next); second != 0)
            add(TAVRIN_TIFF_PAGES, 0, static_cast<std::int64_t>(next),
                "a second page: the directory's next offset (byte " + std::to_string(next) + ") is " +
                    std::to_string(second) + ", not 0");
        check_tags();
        return found_;
    }

private:
    void add(int problem, int tag, std::int64_t offset, std::string text) {
        found_.push_back({problem, tag, offset, std::move(text)});
    }

    const tag_entry* entry(int tag) const {
        const auto it = tags_.find(tag);
        return it == tags_.end() ? nullptr : &it->second;
    }

    // Where the entry's values lie: in the entry itself when they fit.
    std::optional<std::size_t> values_at(const tag_entry& e) {
        const std::size_t size = type_size(e.type);
        if (size == 0) return std::nullopt;
        const std::size_t total = size * e.count;
        if (total <= 4) return e.at + 8;
        const std::uint32_t at = in_.u32(e.at + 8);
        if (!in_.has(at, total)) {
            add(TAVRIN_TIFF_UNREADABLE, e.tag, static_cast<std::int64_t>(e.at),
                tag_name(e.tag) + ": its values at byte " + std::to_string(at) + " lie outside the file");
            return std::nullopt;
        }
        return at;
    }

    // The entry's index-th whole number; nothing (with a finding) when it
    // is not a BYTE, SHORT or LONG.
    std::optional<std::uint32_t> number(const tag_entry& e, std::uint32_t index = 0) {
        if (e.type != type_byte && e.type != type_short && e.type != type_long) {
            add(TAVRIN_TIFF_TAG_VALUE, e.tag, static_cast<std::int64_t>(e.at),
                tag_name(e.tag) + ": field type " + std::to_string(e.type) + ", not a whole number");
            return std::nullopt;
        }
        if (index >= e.count) return std::nullopt;
        const auto at = values_at(e);
        if (!at) return std::nullopt;
        const std::size_t p = *at + index * type_size(e.type);
        if (e.type == type_byte) return bytes_[p];
        if (e.type == type_short) return in_.u16(p);
        return in_.u32(p);
    }

    std::optional<std::uint32_t> required_number(int tag) {
        const tag_entry* e = entry(tag);
        if (!e) {
            add(TAVRIN_TIFF_TAG_MISSING, tag, -1, tag_name(tag) + " is missing");
            return std::nullopt;
        }
        if (e->count == 0) {
            add(TAVRIN_TIFF_TAG_VALUE, tag, static_cast<std::int64_t>(e->at), tag_name(tag) + " holds no value");
            return std::nullopt;
        }
        return number(*e);
    }

    // A tag that must hold `wanted`: when `required`, also present.
    void expect(int tag, std::uint32_t wanted, bool required, const char* meaning) {
        const tag_entry* e = entry(tag);
        if (!e) {
            if (required) add(TAVRIN_TIFF_TAG_MISSING, tag, -1, tag_name(tag) + " is missing (" + meaning + ")");
            return;
        }
        const auto v = number(*e);
        if (v && *v != wanted)
            add(TAVRIN_TIFF_TAG_VALUE, tag, static_cast<std::int64_t>(e->at),
                tag_name(tag) + " is " + std::to_string(*v) + ", must be " + std::to_string(wanted) + " (" + meaning +
                    ")");
    }

    void check_resolution(int tag) {
        const tag_entry* e = entry(tag);
        if (!e) {
            add(TAVRIN_TIFF_TAG_MISSING, tag, -1, tag_name(tag) + " is missing");
            return;
        }
        if (e->type != type_rational || e->count != 1) {
            add(TAVRIN_TIFF_TAG_VALUE, tag, static_cast<std::int64_t>(e->at), tag_name(tag) + ": must be one RATIONAL");
            return;
        }
        const auto at = values_at(*e);
        if (!at) return;
        const std::uint32_t num = in_.u32(*at);
        const std::uint32_t den = in_.u32(*at + 4);
        bool ok = false;
        for (std::uint32_t dpi : allowed_dpi) ok = ok || (den != 0 && num == dpi * static_cast<std::uint64_t>(den));
        if (!ok)
            add(TAVRIN_TIFF_RESOLUTION, tag, static_cast<std::int64_t>(e->at),
                tag_name(tag) + " is " + std::to_string(num) + "/" + std::to_string(den) +
                    ", must be 200 or 240 (dots per inch)");
    }

    void check_tags() {
        const auto width = required_number(image_width);
        const auto length = required_number(image_length);
        expect(bits_per_sample, 1, false, "1 bit a pixel");
        expect(samples_per_pixel, 1, false, "one sample a pixel");
        expect(compression, group4, true, "CCITT Group 4");
        expect(photometric, white_is_zero, true, "WhiteIsZero");
        expect(fill_order, 1, false, "the first pixel in the most significant bit");
        expect(t6_options, 0, false, "no uncompressed mode");
        check_resolution(x_resolution);
        check_resolution(y_resolution);
        expect(resolution_unit, inch, true, "inches");

        // One strip holding every row.
        const tag_entry* offsets = entry(strip_offsets);
        const tag_entry* counts = entry(strip_byte_counts);
        if (!offsets) add(TAVRIN_TIFF_TAG_MISSING, strip_offsets, -1, tag_name(strip_offsets) + " is missing");
        if (!counts) add(TAVRIN_TIFF_TAG_MISSING, strip_byte_counts, -1, tag_name(strip_byte_counts) + " is missing");
        const auto per_strip = required_number(rows_per_strip);
        if (per_strip && length && *per_strip != *length)
            add(TAVRIN_TIFF_STRIPS, rows_per_strip, static_cast<std::int64_t>(entry(rows_per_strip)->at),
                tag_name(rows_per_strip) + " is " + std::to_string(*per_strip) + ", must equal ImageLength (" +
                    std::to_string(*length) + "): one strip");
        if (!offsets || !counts) return;
        if (offsets->count != 1 || counts->count != 1) {
            add(TAVRIN_TIFF_STRIPS, strip_offsets, static_cast<std::int64_t>(offsets->at),
                std::to_string(offsets->count) + " strips (" + tag_name(strip_offsets) + " holds " +
                    std::to_string(offsets->count) + " values), must be one");
            return;
        }
        const auto at = number(*offsets);
        const auto size = number(*counts);
        if (!at || !size) return;
        if (!in_.has(*at, *size)) {
            add(TAVRIN_TIFF_UNREADABLE, strip_offsets, static_cast<std::int64_t>(offsets->at),
                "the strip at byte " + std::to_string(*at) + " (" + std::to_string(*size) +
                    " bytes) runs past the end of the file");
            return;
        }
        const tag_entry* c = entry(compression);
        const auto coding = c ? number(*c) : std::nullopt;
        if (!width || !length || coding != static_cast<std::uint32_t>(group4) || *width == 0) return;
        const t6_outcome g4 = decode_t6(bytes_.subspan(*at, *size), *width, *length);
        const auto where = static_cast<std::int64_t>(*at + g4.byte);
        if (!g4.rows_ok)
            add(TAVRIN_TIFF_G4_DATA, 0, where,
                "G4 data at byte " + std::to_string(where) + ": " + g4.problem + " (" + std::to_string(g4.rows) +
                    " of " + std::to_string(*length) + " rows decoded)");
        else if (!g4.end_ok)
            add(TAVRIN_TIFF_G4_END, 0, where, "G4 data at byte " + std::to_string(where) + ": " + g4.problem);
    }

    std::span<const std::uint8_t> bytes_;
    reader in_;
    std::map<int, tag_entry> tags_;
    std::vector<tiff_finding> found_;
};

} // namespace

std::vector<tiff_finding> tiff_conformance(std::span<const std::uint8_t> file) { return checker(file).run(); }

} // namespace tavrin::checks
