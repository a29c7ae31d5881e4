#include "image/image_files.h"

#include "image/bmp_layout.h"
#include "image/bmp_reduce.h"
#include "image/little_words.h"
#include "image/rotation.h"
#include "image/tiff_writer.h"
#include "usb/diagnostics.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tavrin::image {

namespace {

constexpr const char* raw_extension = ".raw";
constexpr const char* bmp_extension = ".bmp";
constexpr const char* tiff_extension = ".tif";
constexpr mode_t new_file_mode = 0666; // less the process's umask
constexpr int temporary_name_attempts = 16;

void put_u16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

void compose_bmp_header(const bmp::geometry& g, std::uint8_t* out) {
    std::fill_n(out, bmp::pixel_offset, std::uint8_t{0});
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out + 2, static_cast<std::uint32_t>(g.file_size));
    put_u32(out + 10, static_cast<std::uint32_t>(bmp::pixel_offset));
    std::uint8_t* info = out + bmp::file_header_size;
    put_u32(info, static_cast<std::uint32_t>(bmp::info_header_size));
    put_u32(info + 4, static_cast<std::uint32_t>(g.width));
    put_u32(info + 8, static_cast<std::uint32_t>(g.height)); // positive: bottom-up
    put_u16(info + 12, bmp::planes);
    put_u16(info + 14, bmp::bits_per_pixel);
    put_u32(info + 20, static_cast<std::uint32_t>(g.stride * static_cast<std::size_t>(g.height)));
    // Palette: entries 1 and 255 white, every other one black.
    std::uint8_t* palette = info + bmp::info_header_size;
    for (const std::size_t entry : {std::size_t{bmp::white_pixel}, std::size_t{bmp::white_entry}}) {
        std::fill_n(palette + entry * bmp::palette_entry_size, 3, std::uint8_t{0xFF});
    }
}

// Black pixels in each nibble of a byte, the high nibble's count in the high
// byte, so that four rows add up without carrying into each other.
constexpr std::array<std::uint16_t, 256> nibble_counts = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned v = 0; v < table.size(); ++v) {
        const auto high = static_cast<unsigned>(__builtin_popcount(v >> 4));
        const auto low = static_cast<unsigned>(__builtin_popcount(v & 0x0FU));
        table[v] = static_cast<std::uint16_t>(high << 8 | low);
    }
    return table;
}();

std::uint8_t preview_pixel(unsigned black) {
    return black >= static_cast<unsigned>(bmp::black_threshold) ? bmp::black_pixel : bmp::white_pixel;
}

// Bytes 0 to 3 of `x` to bytes 0, 2, 4 and 6.
constexpr std::uint64_t spread_bytes(std::uint64_t x) {
    x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
    return (x | x << 8) & 0x00FF00FF00FF00FFULL;
}

// Sixteen preview pixels from 8 bytes of four upright rows at once: the
// black pixels of every nibble are counted in parallel, high and low nibbles
// summed over the four rows in separate bytes (at most 16, no carry), and a
// byte of 7 or more gives a black pixel.
void reduce_eight_bytes(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (int dy = 0; dy < bmp::reduction; ++dy) {
        std::uint64_t x = load_little(top + static_cast<std::size_t>(dy) * row_bytes);
        x -= (x >> 1) & (ones * 0x55);
        x = (x & (ones * 0x33)) + ((x >> 2) & (ones * 0x33));
        low += x & (ones * 0x0F);
        high += (x >> 4) & (ones * 0x0F);
    }
    // 1 (white) in each byte whose count is below black_threshold, else 0.
    static_assert(bmp::white_pixel == 1 && bmp::black_pixel == 0);
    constexpr std::uint64_t bias = ones * (0x80 - bmp::black_threshold);
    const std::uint64_t high_white = (~(high + bias) >> 7) & ones;
    const std::uint64_t low_white = (~(low + bias) >> 7) & ones;
    // Pixel 2q from the high nibble of byte q, 2q + 1 from its low nibble.
    store_little(pixels, spread_bytes(high_white & 0xFFFFFFFFU) | spread_bytes(low_white & 0xFFFFFFFFU) << 8);
    store_little(pixels + sizeof(std::uint64_t), spread_bytes(high_white >> 32) | spread_bytes(low_white >> 32) << 8);
}

#if defined(__x86_64__)
// The same count sixteen bytes at a time (thirty-two preview pixels); SSE2 is
// part of every x86-64 processor. The 16-bit shifts carry bits across bytes,
// and the masks drop exactly those bits.
void reduce_sixteen_bytes(const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels) {
    const __m128i fives = _mm_set1_epi8(0x55);
    const __m128i threes = _mm_set1_epi8(0x33);
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    for (int dy = 0; dy < bmp::reduction; ++dy) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + static_cast<std::size_t>(dy) * row_bytes));
        x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), fives));
        x = _mm_add_epi8(_mm_and_si128(x, threes), _mm_and_si128(_mm_srli_epi16(x, 2), threes));
        low = _mm_add_epi8(low, _mm_and_si128(x, low_nibbles));
        high = _mm_add_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), low_nibbles));
    }
    // 1 (white) where the count is below black_threshold, else 0 (black).
    static_assert(bmp::white_pixel == 1 && bmp::black_pixel == 0);
    const __m128i threshold = _mm_set1_epi8(bmp::black_threshold);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i high_white = _mm_and_si128(_mm_cmpgt_epi8(threshold, high), one);
    const __m128i low_white = _mm_and_si128(_mm_cmpgt_epi8(threshold, low), one);
    // Pixel 2q from the high nibble of byte q, 2q + 1 from its low nibble.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm_unpacklo_epi8(high_white, low_white));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + sizeof(__m128i)), _mm_unpackhi_epi8(high_white, low_white));
}
#endif

// The leading bytes of a block row that the vector kernels reduce; the rest
// is left to the eight-byte and single-byte steps.
std::size_t reduce_vector(simd_level kernel, const std::uint8_t* top, std::size_t row_bytes, std::uint8_t* pixels) {
    std::size_t q = 0;
#if defined(__x86_64__)
    if (kernel == simd_level::avx2) {
        q = bmp::reduce_avx2(top, row_bytes, pixels);
    }
    if (kernel != simd_level::scalar) {
        for (; q + sizeof(__m128i) <= row_bytes; q += sizeof(__m128i)) {
            reduce_sixteen_bytes(top + q, row_bytes, pixels + 2 * q);
        }
    }
#else
    (void)kernel;
    (void)top;
    (void)row_bytes;
    (void)pixels;
#endif
    return q;
}

} // namespace

bool format_valid(const image_format& format) {
    const bool type_known = format.file_type == raw_type || format.file_type == bmp_type ||
                            format.file_type == tiff_type || format.file_type == tiff_g4_type;
    return type_known && (format.sides == one_side || format.sides == both_sides);
}

bool build_file_name(file_name& name, const char* folder, const char* prefix, const char* number,
                     const char* suffix, const char* extension) {
    std::size_t length = 0;
    for (const char* part : {folder, prefix, number, suffix, extension}) {
        if (part == nullptr) {
            continue;
        }
        const std::size_t part_length = std::strlen(part);
        if (part_length > max_name_length - length) {
            name[0] = '\0';
            return false;
        }
        std::memcpy(name.data() + length, part, part_length);
        length += part_length;
    }
    name[length] = '\0';
    return true;
}

int create_temporary(const char* name, temporary_name& temporary, std::uint32_t& issued) {
    const char* slash = std::strrchr(name, '/');
    const std::size_t folder_length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - name) + 1;
    if (folder_length >= temporary.size()) {
        return -1;
    }
    std::memcpy(temporary.data(), name, folder_length);
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        const int printed = std::snprintf(temporary.data() + folder_length, temporary.size() - folder_length,
                                          ".tavrin-%ld-%u.part", static_cast<long>(::getpid()),
                                          static_cast<unsigned>(issued++));
        if (printed < 0 || static_cast<std::size_t>(printed) >= temporary.size() - folder_length) {
            return -1;
        }
        const int fd = ::open(temporary.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

std::size_t raw_file_size(int columns) {
    const std::size_t side = static_cast<std::size_t>(std::clamp(columns, 0, max_columns)) * column_bytes;
    return std::max(raw_file_minimum, side);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool write_raw_side(int fd, std::span<const std::uint8_t> capture, int columns) {
    const std::size_t size = raw_file_size(columns);
    if (capture.size() < size) {
        return false;
    }
    return write_all(fd, capture.first(size));
}

std::size_t compose_bmp(simd_level kernel, std::span<const std::uint8_t> upright, int columns,
                        std::span<std::uint8_t> out) {
    const int margin_end = find_margin_end(upright, columns);
    const bmp::geometry g = bmp::geometry_for(columns, margin_end);
    const std::size_t row_bytes = upright_row_bytes(columns);
    if (g.width <= 0 || g.height <= 0 || out.size() < g.file_size || upright.size() < row_bytes * sensor_pixels) {
        return 0;
    }
    compose_bmp_header(g, out.data());
    if (!simd_available(kernel)) {
        kernel = simd_level::scalar;
    }
    // Preview pixels 2q and 2q + 1 come from upright byte q of four rows. W is
    // 2B, or 2B + 1 when G mod 8 is 4 or more; that last pixel's columns lie
    // past the upright row and it is white.
    const auto width = static_cast<std::size_t>(g.width);
    for (int n = 0; n < g.height; ++n) {
        const std::uint8_t* top = upright.data() + static_cast<std::size_t>(bmp::reduction * (g.first_block_row + n)) * row_bytes;
        std::uint8_t* row = out.data() + bmp::pixel_offset + static_cast<std::size_t>(g.height - 1 - n) * g.stride;
        std::size_t q = reduce_vector(kernel, top, row_bytes, row);
        for (; q + sizeof(std::uint64_t) <= row_bytes; q += sizeof(std::uint64_t)) {
            reduce_eight_bytes(top + q, row_bytes, row + 2 * q);
        }
        for (; q < row_bytes; ++q) {
            const unsigned counts = nibble_counts[top[q]] + nibble_counts[top[q + row_bytes]] +
                                    nibble_counts[top[q + 2 * row_bytes]] + nibble_counts[top[q + 3 * row_bytes]];
            row[2 * q] = preview_pixel(counts >> 8);
            row[2 * q + 1] = preview_pixel(counts & 0xFFU);
        }
        std::fill(row + 2 * row_bytes, row + width, bmp::white_pixel);
        std::fill(row + width, row + g.stride, std::uint8_t{0});
    }
    return g.file_size;
}

std::size_t compose_bmp(std::span<const std::uint8_t> upright, int columns, std::span<std::uint8_t> out) {
    return compose_bmp(best_simd_level(), upright, columns, out);
}

namespace {

// Has `write` fill a new file beside `name` and renames it over `name` once
// it is complete and closed; otherwise removes it, and any earlier file of
// that name stays as it was.
template <class Write>
std::int32_t write_plain_side(const file_name& name, std::uint32_t& issued, std::int32_t failure, Write&& write) {
    temporary_name temporary;
    const int fd = create_temporary(name.data(), temporary, issued);
    if (fd < 0) {
        diagnostics::report("files", "%s: cannot create a file in its folder: %s", name.data(), std::strerror(errno));
        return failure;
    }
    const char* failed_step = nullptr;
    int error = 0;
    auto fail = [&](const char* step) {
        if (failed_step == nullptr) {
            failed_step = step;
            error = errno;
        }
    };
    if (!write(fd)) fail("writing");
    if (::close(fd) != 0) fail("closing");
    if (failed_step == nullptr && ::rename(temporary.data(), name.data()) != 0) fail("renaming");
    if (failed_step != nullptr) {
        diagnostics::report("files", "%s: %s failed: %s; an earlier file of this name is kept", name.data(),
                            failed_step, std::strerror(error));
        ::unlink(temporary.data());
        return failure;
    }
    return files_written;
}

// Makes `copy` equal to the first `size` bytes of `capture` and says whether
// it differed. Piece by piece, each piece copied only when it differs and
// while it is still in L1 from the comparison: an unchanged side costs one
// reading, a new one little more than a copy.
bool refresh_copy(std::uint8_t* copy, const std::uint8_t* capture, std::size_t size) {
    constexpr std::size_t piece = 4096;
    bool changed = false;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t part = std::min(piece, size - at);
        if (std::memcmp(copy + at, capture + at, part) != 0) {
            std::memcpy(copy + at, capture + at, part);
            changed = true;
        }
    }
    return changed;
}

// The turned images a pass needs of a side besides its copy.
enum class turned_images { none, upright, whole };

// Brings the side's slot up to date with `capture` and makes the turned
// images `needed`. The four passes of a document write the same captures, so
// a slot whose copy still equals the capture's columns keeps the images
// turned for an earlier pass; any other capture, or any change to one, is
// copied and turned afresh.
side_image& prepare_side(image_state& image, std::span<const std::uint8_t> capture, int columns, image::side side,
                         turned_images needed) {
    const std::size_t slot = side == front_side ? front_slot : back_slot;
    side_image& s = image.sides[slot];
    image.last_slot = slot;
    // Only the side's own columns: nothing reads work_image beyond them, and
    // the raw file takes its bytes from the capture buffer itself.
    const std::size_t work_bytes =
        std::min({capture.size(), s.work_image.size(), static_cast<std::size_t>(columns) * column_bytes});
    const bool changed = refresh_copy(s.work_image.data(), capture.data(), work_bytes);
    if (changed || s.columns != columns || s.work_bytes != work_bytes) {
        s.columns = columns;
        s.work_bytes = work_bytes;
        s.turned = false;
        s.whole_turned = false;
    }
    const std::span<const std::uint8_t> work(s.work_image.data(), work_bytes);
    if (needed != turned_images::none && !s.turned) {
        rotate_side(work, columns, side, s.upright_image);
        s.turned = true;
    }
    if (needed == turned_images::whole && !s.whole_turned && whole_row_bytes(columns) != upright_row_bytes(columns)) {
        rotate_whole_side(work, columns, side, s.whole_picture);
        s.whole_turned = true;
    }
    return s;
}

std::int32_t write_side(image_state& image, std::span<const std::uint8_t> capture, int columns, image::side side,
                        const name_parts& names, const char* suffix, std::int32_t failure) {
    const std::int32_t type = image.format.file_type;
    const turned_images needed = type == raw_type ? turned_images::none : type == bmp_type ? turned_images::upright : turned_images::whole;
    side_image& s = prepare_side(image, capture, columns, side, needed);

    const char* extension = type == raw_type ? raw_extension : type == bmp_type ? bmp_extension : tiff_extension;
    file_name name;
    const bool named = build_file_name(name, names.folder, names.prefix, names.number, suffix, extension);
    if (!named) {
        diagnostics::report("files", "%s side: the file name would be longer than %zu characters",
                            side == front_side ? "front" : "back", max_name_length);
    }
    if (type == raw_type || type == bmp_type) {
        if (!named) {
            return failure;
        }
        if (type == raw_type) {
            return write_plain_side(name, image.temporary_names, failure, [&](int fd) { return write_raw_side(fd, capture, columns); });
        }
        // Composed first: a side with no preview pixels creates no file at all.
        const std::size_t size = compose_bmp(s.upright_image, columns, image.preview_file);
        if (size == 0) {
            diagnostics::report("files", "%s: no preview rows below the side's margin (or fewer than 8 columns)",
                                name.data());
            return failure;
        }
        const std::span<const std::uint8_t> preview(image.preview_file.data(), size);
        return write_plain_side(name, image.temporary_names, failure, [&](int fd) { return write_all(fd, preview); });
    }
    if (!named) {
        return tiff_name_too_long;
    }
    const tiff_side tiff{.capture = {s.work_image.data(), s.work_bytes},
                         .upright = s.upright_image,
                         .whole_picture = s.whole_picture,
                         .columns = columns,
                         .side = side,
                         .encoded_strip = image.encoded_strip,
                         .whole_turned = s.whole_turned,
                         .file_buffer = image.tiff_file,
                         .temporary_names = &image.temporary_names};
    const std::int32_t result = write_tiff_side(tiff, name.data(), type);
    if (result < tiff_written) {
        diagnostics::report("files", "%s: TIFF not written (%d: %s)", name.data(), static_cast<int>(result),
                            result == tiff_no_rows         ? "no rows below the margin"
                            : result == tiff_cannot_create ? "no file could be made in the folder"
                            : result == tiff_encode_failed ? "libtiff refused the picture"
                            : result == tiff_write_failed  ? "writing, closing or renaming failed"
                                                           : "bad type or name");
        return result;
    }
    return files_written;
}

} // namespace

std::int32_t write_data_files(image_state& image, const captured_document& document, const name_parts& names) {
    if (!format_valid(image.format)) {
        diagnostics::report("files", "format %d with %d sides is not valid (Set_Image_Data_Format): nothing written",
                            static_cast<int>(image.format.file_type), static_cast<int>(image.format.sides));
        return format_not_valid;
    }
    for (const char* part : {names.folder, names.prefix, names.number, names.front_suffix, names.back_suffix}) {
        if (part == nullptr) {
            diagnostics::report("files", "a null name part: nothing written");
            return nothing_written;
        }
    }
    if (!document.whole) {
        diagnostics::report("files", "no document: no scanning command has succeeded since the last one began");
        return nothing_written;
    }
    const int columns = std::clamp(document.columns, 0, max_columns);
    const std::int32_t front =
        write_side(image, document.front, columns, front_side, names, names.front_suffix, front_file_failed);
    if (front != files_written || image.format.sides == one_side) {
        return front;
    }
    return write_side(image, document.back, columns, back_side, names, names.back_suffix, back_file_failed);
}

} // namespace tavrin::image
