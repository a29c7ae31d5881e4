// A strict reader of the few TIFF tags that decide the question. libtiff is
// not used here: its warning and error handlers are process-wide (they would
// print, or need the host program's handlers replaced), and opening a hostile
// file with it costs far more than reading one directory of fixed-size
// entries.
#include "tiff_check.h"

#include <string>

namespace tavrin::x9 {

namespace {

constexpr std::uint16_t tag_width = 256;
constexpr std::uint16_t tag_length = 257;
constexpr std::uint16_t tag_bits_per_sample = 258;
constexpr std::uint16_t tag_compression = 259;
constexpr std::uint16_t tag_strip_offsets = 273;
constexpr std::uint16_t tag_samples_per_pixel = 277;
constexpr std::uint16_t tag_rows_per_strip = 278;
constexpr std::uint16_t tag_strip_byte_counts = 279;
constexpr std::uint16_t compression_g4 = 4;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::size_t header_size = 8;
constexpr std::size_t entry_size = 12;

struct reader {
    std::span<const std::uint8_t> b;
    bool le;
    std::uint32_t u16(std::size_t at) const {
        return le ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8)
                  : static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        return le ? (std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                     std::uint32_t(b[at + 3]) << 24)
                  : (std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
                     std::uint32_t(b[at + 3]));
    }
};

struct entry_value {
    bool present = false;
    bool single = false; // one SHORT or LONG value
    std::uint32_t count = 0;
    std::uint32_t value = 0;
};

} // namespace

std::string check_g4_tiff(std::span<const std::uint8_t> bytes, tiff_facts& facts) {
    facts = {};
    if (bytes.size() < header_size) return "not a TIFF file (" + std::to_string(bytes.size()) + " bytes)";
    const bool ii = bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0;
    const bool mm = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42;
    if (!ii && !mm) return "not a TIFF file (no TIFF header)";
    facts.is_tiff = true;
    facts.little_endian = ii;
    const reader r{bytes, ii};
    const std::uint32_t ifd = r.u32(4);
    if (ifd < header_size || std::size_t(ifd) + 2 > bytes.size()) return "TIFF directory outside the file";
    const std::uint32_t entries = r.u16(ifd);
    if (entries == 0 || std::size_t(ifd) + 2 + entries * entry_size > bytes.size())
        return "TIFF directory runs past the end of the file";

    entry_value width, length, bits, compression, offsets, samples, rows, counts;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + i * entry_size;
        entry_value* slot = nullptr;
        switch (r.u16(at)) {
        case tag_width: slot = &width; break;
        case tag_length: slot = &length; break;
        case tag_bits_per_sample: slot = &bits; break;
        case tag_compression: slot = &compression; break;
        case tag_strip_offsets: slot = &offsets; break;
        case tag_samples_per_pixel: slot = &samples; break;
        case tag_rows_per_strip: slot = &rows; break;
        case tag_strip_byte_counts: slot = &counts; break;
        default: continue;
        }
        const std::uint32_t type = r.u16(at + 2);
        slot->present = true;
        slot->count = r.u32(at + 4);
        slot->single = slot->count == 1 && (type == type_short || type == type_long);
        if (slot->single) slot->value = type == type_short ? r.u16(at + 8) : r.u32(at + 8);
    }
    if (!width.single || !length.single || width.value == 0 || length.value == 0)
        return "TIFF image width or length missing";
    facts.width = width.value;
    facts.height = length.value;
    if (!compression.single || compression.value != compression_g4)
        return "TIFF compression " + (compression.single ? std::to_string(compression.value) : std::string("missing")) +
               ", not CCITT Group 4 (4)";
    if (bits.present && (!bits.single || bits.value != 1)) return "TIFF image is not 1 bit per sample";
    if (samples.present && (!samples.single || samples.value != 1)) return "TIFF image is not 1 sample per pixel";
    if (!offsets.present || !counts.present) return "TIFF strip offsets or byte counts missing";
    if (offsets.count != 1 || counts.count != 1 || !offsets.single || !counts.single ||
        (rows.present && (!rows.single || rows.value < length.value)))
        return "TIFF image is not in one strip";
    if (counts.value == 0 || std::uint64_t(offsets.value) + counts.value > bytes.size())
        return "TIFF strip lies outside the file";
    if (!ii) return "big-endian TIFF (MM): only little-endian (II) is accepted";
    return {};
}

} // namespace tavrin::x9
