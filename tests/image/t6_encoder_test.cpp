#include "image/image_files.h"
#include "image/t6_encoder.h"
#include "image/tiff_writer.h"
#include "image_fixtures.h"
#include "t6_pictures.h"
#include "t6_reference.h"
#include "virtual/scanner_model.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin::image {
namespace {

using t6_pictures::kind;
using t6_reference::bytes;

// The rows as libtiff decodes them equal the picture's pixels (the bits past
// the last pixel are not pixels).
void expect_decodes_to(const bytes& strip, const t6_pictures::sample& s) {
    const bytes rows = t6_reference::libtiff_rows(strip, s.width, s.height);
    ASSERT_EQ(rows.size(), s.rows.size()) << "libtiff could not decode the strip";
    const std::size_t row_bytes = s.row_bytes();
    const auto last_mask = static_cast<std::uint8_t>(0xFF00U >> (s.width % 8 == 0 ? 8 : s.width % 8));
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::uint8_t mask = i + 1 == row_bytes ? last_mask : 0xFF;
            ASSERT_EQ(rows[y * row_bytes + i] & mask, s.rows[y * row_bytes + i] & mask) << "row " << y << " byte " << i;
        }
    }
}

class Strips : public ::testing::TestWithParam<std::tuple<kind, std::uint32_t>> {};

// Our strip is libtiff's, byte for byte, and libtiff decodes it back to the
// picture. Catches a wrong code in a table, a wrong choice of mode, a
// changing element missed or invented at a word's or a row's edge, padding
// bits read as pixels, and a wrong end of block or last byte.
TEST_P(Strips, EqualLibtiffsAndDecodeBack) {
    const auto [k, width] = GetParam();
    const t6_pictures::sample s = t6_pictures::make(k, width, t6_pictures::natural_height(k), width);
    const bytes expected = t6_reference::libtiff_strip(s.picture());
    ASSERT_FALSE(expected.empty());
    const bytes strip = t6_reference::own_strip(s.picture());
    ASSERT_EQ(strip.size(), expected.size());
    ASSERT_EQ(strip, expected);
    expect_decodes_to(strip, s);
}

// A picture's name in the test names' style: row_stripes gives RowStripes.
std::string test_name_of(t6_pictures::kind k) {
    std::string name;
    bool capital = true;
    for (const char c : t6_pictures::name_of(k)) {
        if (c == '_') {
            capital = true;
            continue;
        }
        name += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        capital = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Strips,
    ::testing::Combine(::testing::Values(kind::white, kind::black, kind::checkerboard, kind::row_stripes,
                                         kind::column_stripes, kind::diagonal, kind::drifting_edges, kind::edge_pixels,
                                         kind::noise, kind::cheque, kind::text),
                       ::testing::Values(1U, 7U, 8U, 9U, 63U, 64U, 65U, 67U, 301U, 1232U, 1233U, 2520U)),
    [](const auto& param_info) {
        return test_name_of(std::get<0>(param_info.param)) + std::to_string(std::get<1>(param_info.param));
    });

// Every run length of either colour as the first and as the second run of
// a horizontal code, past 2624, where libtiff puts 2560 make-ups first: each
// even row is white up to pixel n and black after, each odd row white.
TEST(T6Encoder, EveryRunLengthEqualsLibtiff) {
    constexpr std::uint32_t width = 2700;
    t6_pictures::sample s{width, 2 * width, bytes((width + 7) / 8 * 2 * width)};
    for (std::uint32_t n = 0; n < width; ++n) {
        for (std::uint32_t x = n; x < width; ++x) {
            s.set(2 * n, x);
        }
    }
    const bytes strip = t6_reference::own_strip(s.picture());
    EXPECT_EQ(strip, t6_reference::libtiff_strip(s.picture()));
    // And the other way round: black up to n, white after.
    for (auto& b : s.rows) {
        b = static_cast<std::uint8_t>(~b);
    }
    for (std::uint32_t n = 0; n < width; ++n) {
        std::fill_n(s.rows.begin() + static_cast<std::ptrdiff_t>((2 * n + 1) * s.row_bytes()), s.row_bytes(),
                    std::uint8_t{0});
    }
    EXPECT_EQ(t6_reference::own_strip(s.picture()), t6_reference::libtiff_strip(s.picture()));
}

struct collected {
    bytes strip;
    int drains = 0;
};

bool collect(void* context, std::span<const std::uint8_t> piece) {
    auto& c = *static_cast<collected*>(context);
    c.strip.insert(c.strip.end(), piece.begin(), piece.end());
    ++c.drains;
    return true;
}

// A room of the least size, drained over and over, and rows further apart
// than their bytes: the pieces make the same strip.
TEST(T6Encoder, SmallRoomAndWideRowsGiveTheSameStrip) {
    const t6_pictures::sample s = t6_pictures::make(kind::noise, 1233, 200, 5);
    constexpr std::size_t stride = 160; // 155 bytes of pixels
    bytes spaced(stride * s.height, 0xA5);
    for (std::uint32_t y = 0; y < s.height; ++y) {
        std::copy_n(s.rows.begin() + static_cast<std::ptrdiff_t>(y * s.row_bytes()), s.row_bytes(),
                    spaced.begin() + static_cast<std::ptrdiff_t>(y * stride));
    }
    std::vector<std::uint32_t> changes(t6_changes_room(s.width));
    bytes room(t6_min_room);
    collected c;
    const auto left = encode_t6({spaced, s.width, s.height, stride}, changes, {room, collect, &c});
    ASSERT_TRUE(left.has_value());
    c.strip.insert(c.strip.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*left));
    EXPECT_GT(c.drains, 100);
    EXPECT_EQ(c.strip, t6_reference::libtiff_strip(s.picture()));
}

bool refuse(void*, std::span<const std::uint8_t>) { return false; }

TEST(T6Encoder, RefusesWhatItCannotCode) {
    const t6_pictures::sample s = t6_pictures::make(kind::noise, 64, 64);
    std::vector<std::uint32_t> changes(t6_changes_room(s.width));
    std::vector<std::uint32_t> plenty(t6_changes_room(1000));
    bytes room(t6_min_room);
    collected c;
    EXPECT_TRUE(encode_t6(s.picture(), changes, {room, collect, &c}).has_value());
    EXPECT_FALSE(encode_t6(s.picture(), changes, {room, refuse, nullptr})) << "a drain that fails";
    EXPECT_FALSE(encode_t6(s.picture(), changes, {room, nullptr, nullptr})) << "a drain needed and missing";
    EXPECT_FALSE(encode_t6(s.picture(), std::span(changes).first(changes.size() - 1), {room, collect, &c}));
    EXPECT_FALSE(encode_t6(s.picture(), changes, {std::span(room).first(t6_min_room - 1), collect, &c}));
    EXPECT_FALSE(encode_t6({s.rows, 0, 1, 1}, plenty, {room, collect, &c})) << "no pixels";
    EXPECT_FALSE(encode_t6({std::span(s.rows).first(s.rows.size() - 1), 64, 64, 8}, plenty, {room, collect, &c}))
        << "rows cut short";
    EXPECT_FALSE(encode_t6({s.rows, 65, 64, 8}, plenty, {room, collect, &c})) << "rows narrower than the width";
}

// A capture as the scanner sends it, and the side it is.
struct g4_case {
    std::string name;
    bytes capture;
    int columns;
    image::side side;
    bool rooms = true; // the writer's rooms for the strip and the file, or none
};

std::vector<g4_case> g4_cases() {
    const virt::document demo = virt::demo_cheque();
    auto demo_capture = [&](bool back) {
        bytes capture = virt::scanner_columns(back ? demo.back : demo.front, back, static_cast<int>(column_bytes),
                                              demo.front.width);
        capture.resize(testing::capture_size);
        return capture;
    };
    return {
        {"demo_front", demo_capture(false), demo.front.width, front_side},
        {"demo_back", demo_capture(true), demo.front.width, back_side},
        {"partial_group", testing::capture_of(testing::cheque_picture(1237, 5, 3), back_side), 1237, back_side},
        {"narrow", testing::capture_of(testing::cheque_picture(13, 0, 4), front_side), 13, front_side},
        // Larger than the strip's room and than the file's: written as they fill.
        {"noise", testing::random_capture(8), 2519, front_side},
        {"noise_without_rooms", testing::random_capture(9), 2520, back_side, false},
    };
}

// The whole G4 file a side makes with the given encoder.
bytes g4_file(const g4_case& c, g4_encoder encoder, const testing::temp_folder& folder) {
    bytes upright(testing::capture_size);
    bytes whole(testing::capture_size);
    rotate_side(c.capture, c.columns, c.side, upright);
    bytes strip_room(c.rooms ? image_buffer_size : 0);
    bytes file_room(c.rooms ? sizeof(tiff_file_buffer) : 0);
    const tiff_side side{.capture = c.capture,
                         .upright = upright,
                         .whole_picture = whole,
                         .columns = c.columns,
                         .side = c.side,
                         .encoded_strip = strip_room,
                         .file_buffer = file_room,
                         .encoder = encoder};
    const std::string name = folder.file(c.name + ".tif").string();
    EXPECT_EQ(write_tiff_side(side, name.c_str(), tiff_g4_type), tiff_written);
    return testing::read_file(name);
}

// Files written with our encoder are the files libtiff's encoder writes,
// every byte: the strip and where libtiff puts it, its byte count and the
// directory. Catches a strip handed to libtiff in pieces that do not join,
// a lost last piece, and change lists that spoil the strip's room.
TEST(G4Files, OwnEncoderWritesLibtiffsFiles) {
    testing::temp_folder folder;
    for (const g4_case& c : g4_cases()) {
        const bytes reference = g4_file(c, g4_encoder::libtiff, folder);
        ASSERT_GT(reference.size(), 8U) << c.name;
        EXPECT_EQ(g4_file(c, g4_encoder::own, folder), reference) << c.name;
    }
}

// Sets an environment variable for a scope, and puts back what was there.
class environment_variable {
public:
    environment_variable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~environment_variable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    environment_variable(const environment_variable&) = delete;
    environment_variable& operator=(const environment_variable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(G4Files, EnvironmentChoosesTheEncoder) {
    for (const auto& [value, expected] :
         std::vector<std::pair<const char*, g4_encoder>>{{nullptr, g4_encoder::own},
                                                         {"libtiff", g4_encoder::libtiff},
                                                         {"own", g4_encoder::own},
                                                         {"LIBTIFF", g4_encoder::own},
                                                         {"", g4_encoder::own}}) {
        const environment_variable set("TAVRIN_G4_ENCODER", value);
        EXPECT_EQ(g4_encoder_in_environment(), expected) << (value != nullptr ? value : "(unset)");
    }
}

} // namespace
} // namespace tavrin::image
