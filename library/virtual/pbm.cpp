// PBM pictures for the virtual scanner's documents: P4 (raw) and P1 (plain).
#include "virtual/scenario.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <iterator>

namespace tavrin::virt {

namespace {

// A P1 file of the largest picture is about 2 bytes a pixel; anything far
// beyond that is not a picture we would take.
constexpr std::uintmax_t p1_bytes_per_pixel = 2; // the digit and a space
constexpr std::uintmax_t header_room = 4096;     // magic number, size and comments
constexpr std::uintmax_t max_pbm_file_bytes = p1_bytes_per_pixel * max_pbm_extent * max_pbm_extent + header_room;
constexpr int decimal = 10;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class reader {
public:
    explicit reader(const std::string& data) : data_(data) {}

    // Skips whitespace and '#' comments (to the end of their line).
    void skip_filler() {
        while (pos_ < data_.size()) {
            if (is_space(data_[pos_])) {
                ++pos_;
            } else if (data_[pos_] == '#') {
                while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
            } else {
                return;
            }
        }
    }

    // A header number in 1..max_pbm_extent, after filler.
    std::optional<int> extent() {
        skip_filler();
        long value = 0;
        std::size_t digits = 0;
        while (pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '9') {
            value = value * decimal + (data_[pos_] - '0');
            if (value > max_pbm_extent) return std::nullopt;
            ++pos_;
            ++digits;
        }
        if (digits == 0 || value < 1) return std::nullopt;
        return static_cast<int>(value);
    }

    bool at_end() const { return pos_ >= data_.size(); }
    char peek() const { return data_[pos_]; }
    void advance() { ++pos_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

private:
    const std::string& data_;
    std::size_t pos_ = 0;
};

void clear_row_padding(picture& p) {
    int spare = p.row_bytes() * pixels_per_byte - p.width;
    if (spare == 0) return;
    constexpr unsigned all_pixels = 0xFF;
    auto keep = static_cast<std::uint8_t>(all_pixels << spare);
    for (int r = 0; r < p.height; ++r) p.bits[static_cast<std::size_t>(r + 1) * p.row_bytes() - 1] &= keep;
}

} // namespace

picture blank_picture(int width, int height) {
    picture p;
    p.width = width;
    p.height = height;
    p.bits.assign(static_cast<std::size_t>(p.row_bytes()) * height, 0);
    return p;
}

namespace {

std::nullopt_t refuse(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return std::nullopt;
}

} // namespace

std::optional<picture> parse_pbm(const std::string& data, std::string* why) {
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '1' && data[1] != '4'))
        return refuse(why, "not a PBM picture (it must begin with P1 or P4)");
    bool raw = data[1] == '4';
    reader in(data);
    in.advance();
    in.advance();
    // The magic number must be followed by filler, not by a digit.
    if (in.at_end() || (!is_space(in.peek()) && in.peek() != '#'))
        return refuse(why, "no space after the magic number");
    const std::string extent_range = " (1 to " + std::to_string(max_pbm_extent) + ")";
    auto width = in.extent();
    if (!width) return refuse(why, "width missing or out of range" + extent_range);
    auto height = in.extent();
    if (!height) return refuse(why, "height missing or out of range" + extent_range);

    picture p = blank_picture(*width, *height);
    std::size_t row_bytes = p.row_bytes();

    if (raw) {
        // Exactly one whitespace character separates the header from the
        // raster, which may begin with any byte.
        if (in.at_end() || !is_space(in.peek())) return refuse(why, "no space after the header");
        in.advance();
        if (in.remaining() < p.bits.size())
            return refuse(why, "the raster holds " + std::to_string(in.remaining()) + " bytes, the header announces " +
                                   std::to_string(p.bits.size()));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(in.position()), p.bits.size(), p.bits.begin());
        clear_row_padding(p);
        return p;
    }

    for (int r = 0; r < p.height; ++r) {
        std::uint8_t* row = p.bits.data() + static_cast<std::size_t>(r) * row_bytes;
        for (int c = 0; c < p.width; ++c) {
            in.skip_filler();
            if (in.at_end())
                return refuse(why, "the raster ends at row " + std::to_string(r) + " of " + std::to_string(p.height));
            char v = in.peek();
            if (v != '0' && v != '1') return refuse(why, "a pixel other than 0 or 1 in row " + std::to_string(r));
            in.advance();
            if (v == '1')
                row[c / pixels_per_byte] =
                    static_cast<std::uint8_t>(row[c / pixels_per_byte] | (first_pixel_bit >> (c % pixels_per_byte)));
        }
    }
    return p;
}

std::optional<picture> read_pbm(const std::filesystem::path& file, std::string* why) try {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return refuse(why, "cannot be read: " + ec.message());
    if (size > max_pbm_file_bytes) return refuse(why, "larger than any picture taken");
    std::ifstream in(file, std::ios::binary);
    if (!in) return refuse(why, "cannot be opened");
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return refuse(why, "cannot be read");
    return parse_pbm(data, why);
} catch (...) {
    return refuse(why, "cannot be read");
}

} // namespace tavrin::virt
