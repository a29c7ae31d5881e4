// PBM pictures for the virtual scanner's documents: P4 (raw) and P1 (plain).
#include "virtual/scenario.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tavrin::virt {

namespace {

// A P1 file of the largest picture is about 2 bytes a pixel; anything far
// beyond that is not a picture we would take.
constexpr std::uintmax_t max_pbm_file_bytes = 2ull * max_pbm_extent * max_pbm_extent + 4096;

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
            value = value * 10 + (data_[pos_] - '0');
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
    int spare = p.row_bytes() * 8 - p.width;
    if (spare == 0) return;
    auto keep = static_cast<std::uint8_t>(0xFF << spare);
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

std::optional<picture> parse_pbm(const std::string& data) {
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '1' && data[1] != '4')) return std::nullopt;
    bool raw = data[1] == '4';
    reader in(data);
    in.advance();
    in.advance();
    // The magic number must be followed by filler, not by a digit.
    if (in.at_end() || (!is_space(in.peek()) && in.peek() != '#')) return std::nullopt;
    auto width = in.extent();
    if (!width) return std::nullopt;
    auto height = in.extent();
    if (!height) return std::nullopt;

    picture p = blank_picture(*width, *height);
    std::size_t row_bytes = p.row_bytes();

    if (raw) {
        // Exactly one whitespace character separates the header from the
        // raster, which may begin with any byte.
        if (in.at_end() || !is_space(in.peek())) return std::nullopt;
        in.advance();
        if (in.remaining() < p.bits.size()) return std::nullopt;
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(in.position()), p.bits.size(), p.bits.begin());
        clear_row_padding(p);
        return p;
    }

    for (int r = 0; r < p.height; ++r) {
        std::uint8_t* row = p.bits.data() + static_cast<std::size_t>(r) * row_bytes;
        for (int c = 0; c < p.width; ++c) {
            in.skip_filler();
            if (in.at_end()) return std::nullopt;
            char v = in.peek();
            if (v != '0' && v != '1') return std::nullopt;
            in.advance();
            if (v == '1') row[c / 8] = static_cast<std::uint8_t>(row[c / 8] | (0x80 >> (c % 8)));
        }
    }
    return p;
}

std::optional<picture> read_pbm(const std::filesystem::path& file) try {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > max_pbm_file_bytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return parse_pbm(data);
} catch (...) {
    return std::nullopt;
}

} // namespace tavrin::virt
