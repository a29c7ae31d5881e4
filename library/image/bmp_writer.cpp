/*
 * Turns an upright one-bit picture into a complete BMP file in memory: the margin's end fixes the
 * dimensions, the header and palette follow, then four source rows at a time shrink into one
 * preview row. Source rows are read downwards while output rows are filled from the file's end
 * backwards. Sizes are checked before the first write, so a result of 0 leaves `out` untouched.
 */
#include "image/bmp_writer.h"

#include "image/bmp_layout.h"
#include "image/bmp_reduce.h"
#include "image/rotation.h"

#include <algorithm>
#include <array>
#include <bit>

namespace tavrin::image {

namespace {

// Byte by byte, so neither host byte order nor alignment matters: 1078 (0x0436) becomes 36 04.
// Higher bits are dropped, which put_u32 relies on for its low half.
void put_u16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

void compose_bmp_header(const bmp::geometry& g, std::uint8_t* out) {
    // Fields not set below stay 0, which in a BMP means no compression and a full 256-entry
    // palette.
    std::fill_n(out, bmp::pixel_offset, std::uint8_t{0});
    std::copy(bmp::signature.begin(), bmp::signature.end(), out);
    put_u32(out + bmp::file_header_offsets::file_size, static_cast<std::uint32_t>(g.file_size));
    put_u32(out + bmp::file_header_offsets::pixel_offset, static_cast<std::uint32_t>(bmp::pixel_offset));
    std::uint8_t* info = out + bmp::file_header_size;
    put_u32(info, static_cast<std::uint32_t>(bmp::info_header_size));
    put_u32(info + bmp::info_header_offsets::width, static_cast<std::uint32_t>(g.width));
    put_u32(info + bmp::info_header_offsets::height, static_cast<std::uint32_t>(g.height)); // positive: bottom-up
    put_u16(info + bmp::info_header_offsets::planes, bmp::planes);
    put_u16(info + bmp::info_header_offsets::bits_per_pixel, bmp::bits_per_pixel);
    put_u32(info + bmp::info_header_offsets::image_size,
            static_cast<std::uint32_t>(g.stride * static_cast<std::size_t>(g.height)));
    // Palette: entries 1 and 255 white, every other one black.
    std::uint8_t* palette = info + bmp::info_header_size;
    // The fourth byte of each entry keeps its 0.
    for (const std::size_t entry : {std::size_t{bmp::white_pixel}, std::size_t{bmp::white_entry}}) {
        std::fill_n(palette + entry * bmp::palette_entry_size, bmp::palette_colours, bmp::full_intensity);
    }
}

} // namespace

std::size_t compose_bmp(simd_level kernel, std::span<const std::uint8_t> upright, int columns,
                        std::span<std::uint8_t> out) {
    const int margin_end = find_margin_end(upright, columns);
    const bmp::geometry g = bmp::geometry_for(columns, margin_end);
    const std::size_t row_bytes = upright_row_bytes(columns);
    // The picture must hold all sensor rows, even those the margin skips.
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
        // The start rounds down to a block: a margin end of 10 gives block row 2, source row 8,
        // and a height of 205, so the last block ends at row 827, within the 832.
        const std::uint8_t* top =
            upright.data() + static_cast<std::size_t>(bmp::reduction * (g.first_block_row + n)) * row_bytes;
        std::uint8_t* row = out.data() + bmp::pixel_offset + static_cast<std::size_t>(g.height - 1 - n) * g.stride;
        // The widest kernel first; each goes on where the one before stopped.
        std::size_t q = 0;
#if defined(__x86_64__)
        // With 60 bytes per row, AVX2 takes bytes 0 to 31, SSE2 32 to 47 and the scalar kernel the
        // last 12.
        if (kernel == simd_level::avx2) q = bmp::reduce_avx2(top, row_bytes, row);
        if (kernel != simd_level::scalar) q = bmp::reduce_sse2(top, row_bytes, row, q);
#endif
        bmp::reduce_scalar(top, row_bytes, row, q);
        // For 84 columns W is 21 but ten upright bytes give only 20 pixels, so pixel 20 is filled
        // here; otherwise the range is empty.
        std::fill(row + bmp::pixels_per_upright_byte * row_bytes, row + width, bmp::white_pixel);
        // Padding up to the stride, 3 bytes for a width of 21.
        std::fill(row + width, row + g.stride, std::uint8_t{0});
    }
    return g.file_size;
}

std::size_t compose_bmp(std::span<const std::uint8_t> upright, int columns, std::span<std::uint8_t> out) {
    return compose_bmp(best_simd_level(), upright, columns, out);
}

} // namespace tavrin::image
