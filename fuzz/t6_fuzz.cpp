// libFuzzer target for the T.6 encoder, against libtiff's: the bytes choose
// a width (1 to 2800, past the 2624 where long runs take extra make-up
// codes), a height, the room the strip is composed in (drained whenever it
// fills, or one large enough for any strip), and rows that are random bytes,
// runs of given lengths, or the row above copied, with a stretch flipped or
// with its edges moved by a pixel or a few, and junk in the bits past the
// last pixel. Aborts when our strip differs
// from libtiff's by a byte, or when libtiff does not decode it back to the
// rows' pixels.
#include "image/t6_encoder.h"
#include "t6_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

class input {
public:
    input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned word() { return byte() | static_cast<unsigned>(byte()) << 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void flip(bytes& rows, std::size_t row, std::uint32_t x) {
    rows[row + x / 8] ^= static_cast<std::uint8_t>(0x80U >> (x % 8));
}

bool pixel(const bytes& rows, std::size_t row, std::uint32_t x) {
    return ((rows[row + x / 8] >> (7 - x % 8)) & 1U) != 0;
}

// The row above with each of its edges moved as the input says: mostly by
// -1, 0 or 1 (as a letter's outline goes on), now and then by up to 7; an
// edge stays after the one before it and within the row.
void drift_edges(input& in, bytes& rows, std::size_t row, std::size_t above, std::uint32_t width) {
    std::vector<std::int64_t> edges;
    bool before = false;
    for (std::uint32_t x = 0; x < width; ++x) {
        if (pixel(rows, above, x) != before) {
            before = !before;
            const std::uint8_t b = in.byte();
            const std::int64_t step =
                b < 192 ? static_cast<std::int64_t>(b % 3) - 1 : static_cast<std::int64_t>(b % 15) - 7;
            const std::int64_t last = edges.empty() ? -1 : edges.back();
            edges.push_back(std::clamp<std::int64_t>(x + step, std::min<std::int64_t>(last + 1, width), width));
        }
    }
    bool black = false;
    std::size_t next = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
        for (; next < edges.size() && edges[next] <= x; ++next) {
            black = !black;
        }
        if (black) {
            flip(rows, row, x);
        }
    }
}

bytes make_rows(input& in, std::uint32_t width, std::uint32_t height, std::size_t row_bytes) {
    bytes rows(row_bytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t row = y * row_bytes;
        const std::size_t above = row - row_bytes;
        const std::uint8_t op = in.byte();
        switch (op % 5) {
        case 0: // the row above, or white
            if (y != 0) {
                std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(above), row_bytes,
                            rows.begin() + static_cast<std::ptrdiff_t>(row));
            }
            break;
        case 1: { // the row above with a stretch flipped
            if (y != 0) {
                std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(above), row_bytes,
                            rows.begin() + static_cast<std::ptrdiff_t>(row));
            }
            const std::uint32_t from = in.word() % width;
            const std::uint32_t length = 1 + in.byte() % 16;
            for (std::uint32_t x = from; x < width && x < from + length; ++x) {
                flip(rows, row, x);
            }
            break;
        }
        case 2: // random bytes
            for (std::size_t i = 0; i < row_bytes; ++i) {
                rows[row + i] = in.byte();
            }
            break;
        case 3: // the row above with its edges moved
            if (y != 0) {
                drift_edges(in, rows, row, above, width);
            }
            break;
        default: { // runs of alternating colour, lengths given (long ones too)
            bool black = (op & 0x80U) != 0;
            for (std::uint32_t x = 0; x < width && !in.empty();) {
                const std::uint8_t b = in.byte();
                const std::uint32_t length = (b & 0x80U) != 0 ? 1 + ((b & 0x7FU) << 5) : 1 + b % 8;
                for (std::uint32_t end = std::min(width, x + length); x < end; ++x) {
                    if (black) {
                        flip(rows, row, x);
                    }
                }
                black = !black;
            }
            break;
        }
        }
        // Junk past the last pixel.
        if (const unsigned used = width % 8; used != 0) {
            rows[row + row_bytes - 1] =
                static_cast<std::uint8_t>((rows[row + row_bytes - 1] & (0xFF00U >> used)) | (op & (0xFFU >> used)));
        }
    }
    return rows;
}

bool collect(void* context, std::span<const std::uint8_t> piece) {
    auto& strip = *static_cast<bytes*>(context);
    strip.insert(strip.end(), piece.begin(), piece.end());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input in(data, size);
    const std::uint32_t width = 1 + in.word() % 2800;
    const std::uint32_t height = 1 + in.byte() % 48;
    const std::uint8_t room_choice = in.byte();
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    const bytes rows = make_rows(in, width, height, row_bytes);
    const tavrin::image::t6_picture picture{rows, width, height, row_bytes};

    bytes strip;
    if (room_choice % 2 == 0) {
        strip = tavrin::image::t6_reference::own_strip(picture);
    } else {
        std::vector<std::uint32_t> changes(tavrin::image::t6_changes_room(width));
        bytes room(tavrin::image::t6_min_room + room_choice);
        const auto left = tavrin::image::encode_t6(picture, changes, {room, collect, &strip});
        if (!left) {
            __builtin_trap();
        }
        strip.insert(strip.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*left));
    }
    if (strip.empty() || strip != tavrin::image::t6_reference::libtiff_strip(picture)) {
        __builtin_trap();
    }

    const bytes decoded = tavrin::image::t6_reference::libtiff_rows(strip, width, height);
    if (decoded.size() != rows.size()) {
        __builtin_trap();
    }
    const auto last_mask = static_cast<std::uint8_t>(0xFF00U >> (width % 8 == 0 ? 8 : width % 8));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint8_t mask = (i + 1) % row_bytes == 0 ? last_mask : 0xFF;
        if ((decoded[i] & mask) != (rows[i] & mask)) {
            __builtin_trap();
        }
    }
    return 0;
}
