#include "image/image_files.h"
#include "image/rotation.h"
#include "image/tiff_writer.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tiffio.h>
#include <vector>

extern char** environ;

namespace tavrin::image {
namespace {

namespace fs = std::filesystem;
using testing::bytes;

// The directory of a TIFF file, read from its bytes: byte order, the tags
// in file order with their first value, and whether another IFD follows.
struct directory {
    bool little_endian = false;
    std::vector<std::uint16_t> tags;
    std::map<std::uint16_t, std::uint32_t> values;
    std::uint32_t next_ifd = 1;
};

directory read_directory(const bytes& f) {
    directory d;
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(f.at(at) | f.at(at + 1) << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    d.little_endian = f.size() > 8 && f[0] == 'I' && f[1] == 'I' && u16(2) == 42;
    if (!d.little_endian) {
        return d;
    }
    const std::size_t ifd = u32(4);
    const std::uint16_t count = u16(ifd);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        const std::uint16_t tag = u16(entry);
        const std::uint16_t type = u16(entry + 2);
        d.tags.push_back(tag);
        d.values[tag] = type == 3 ? u16(entry + 8) : u32(entry + 8); // SHORT or LONG (offset for others)
    }
    d.next_ifd = u32(ifd + 2 + 12 * static_cast<std::size_t>(count));
    return d;
}

// One side written and its expected picture: the upright picture below the
// margin, over all G columns.
struct written_side {
    int columns;
    int margin_rows;
    image::side side;
    std::int32_t type;
};

class TiffFiles : public ::testing::TestWithParam<written_side> {
protected:
    testing::temp_folder folder;
    std::unique_ptr<image_state> image = std::make_unique<image_state>();
};

// The file read back with libtiff: layout conventions, tags, size, and every
// pixel against the picture the capture was made from.
TEST_P(TiffFiles, ReadBackEqualsTheUprightPictureBelowTheMargin) {
    const written_side c = GetParam();
    const testing::upright_picture picture = testing::cheque_picture(c.columns, c.margin_rows, 17);
    const bytes capture = testing::capture_of(picture, c.side);
    const bytes other = testing::random_capture(99);
    image->format = {c.type, both_sides};
    const std::string folder_name = folder.prefix();
    const captured_document document{c.side == front_side ? capture : other, c.side == front_side ? other : capture,
                                     c.columns};
    ASSERT_EQ(write_data_files(*image, document, {folder_name.c_str(), "W", "000001", "A", "B"}), files_written);
    const fs::path path = folder.file(c.side == front_side ? "W000001A.tif" : "W000001B.tif");

    const std::uint32_t height = static_cast<std::uint32_t>(sensor_pixels - c.margin_rows);
    const directory d = read_directory(testing::read_file(path));
    ASSERT_TRUE(d.little_endian);
    EXPECT_EQ(d.next_ifd, 0U) << "one image file directory";
    EXPECT_TRUE(std::is_sorted(d.tags.begin(), d.tags.end()));
    const std::vector<std::uint16_t> expected_tags{254, 256, 257, 258, 259, 262, 266, 273,
                                                   274, 277, 278, 279, 282, 283, 296};
    EXPECT_EQ(d.tags, expected_tags);
    EXPECT_EQ(d.values.at(254), 0U);
    EXPECT_EQ(d.values.at(256), static_cast<std::uint32_t>(c.columns));
    EXPECT_EQ(d.values.at(257), height);
    EXPECT_EQ(d.values.at(258), 1U);
    EXPECT_EQ(d.values.at(259), c.type == tiff_g4_type ? 4U : 1U);
    EXPECT_EQ(d.values.at(262), 0U);
    EXPECT_EQ(d.values.at(266), 1U);
    EXPECT_EQ(d.values.at(274), 1U);
    EXPECT_EQ(d.values.at(277), 1U);
    EXPECT_EQ(d.values.at(278), height) << "one strip";
    EXPECT_EQ(d.values.at(296), 2U);

    TIFFSetWarningHandler(nullptr);
    const testing::tiff_page page = testing::read_tiff(path);
    ASSERT_TRUE(page.opened);
    ASSERT_TRUE(page.x_resolution);
    ASSERT_TRUE(page.y_resolution);
    EXPECT_EQ(*page.x_resolution, 200.0F);
    EXPECT_EQ(*page.y_resolution, 200.0F);
    EXPECT_EQ(page.strips, 1U);

    ASSERT_EQ(page.row_bytes, whole_row_bytes(c.columns));
    ASSERT_EQ(page.height, height);
    ASSERT_FALSE(page.unreadable_row) << *page.unreadable_row;
    const auto wrong = testing::compare_pixels(
        page, c.columns, [&](std::uint32_t y, int x) { return picture.at(static_cast<int>(y) + c.margin_rows, x); });
    EXPECT_EQ(wrong.count, 0U) << wrong.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Sides, TiffFiles,
    ::testing::Values(written_side{1232, 42, front_side, tiff_g4_type}, written_side{1232, 42, back_side, tiff_g4_type},
                      written_side{1232, 0, front_side, tiff_type}, written_side{1232, 0, back_side, tiff_type},
                      written_side{1237, 5, front_side, tiff_g4_type}, written_side{1237, 5, back_side, tiff_g4_type},
                      written_side{1237, 1, front_side, tiff_type}, written_side{1237, 1, back_side, tiff_type},
                      written_side{13, 0, back_side, tiff_g4_type}, written_side{2520, 830, front_side, tiff_type}),
    [](const auto& param_info) {
        const written_side& c = param_info.param;
        return "G" + std::to_string(c.columns) + "Margin" + std::to_string(c.margin_rows) +
               (c.side == front_side ? "Front" : "Back") + (c.type == tiff_g4_type ? "G4" : "Plain");
    });

struct tiff_fixture : ::testing::Test {
    testing::temp_folder folder;
    std::unique_ptr<image_state> image = std::make_unique<image_state>();
    bytes front = testing::capture_of(testing::cheque_picture(1232, 40, 5), front_side);
    bytes back = testing::capture_of(testing::cheque_picture(1232, 40, 6), back_side);

    std::int32_t write(std::int32_t type, int columns = 1232) {
        image->format = {type, both_sides};
        const std::string name = folder.prefix();
        return write_data_files(*image, {front, back, columns}, {name.c_str(), "W", "000001", "A", "B"});
    }
    std::size_t file_count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
    }
};

using TiffWrites = tiff_fixture;

// TIFF and TIFF G4 share the ".tif" name: the later call replaces the file.
TEST_F(TiffWrites, G4ReplacesTiffOfTheSameName) {
    ASSERT_EQ(write(tiff_type), files_written);
    const auto plain_size = fs::file_size(folder.file("W000001A.tif"));
    ASSERT_EQ(write(tiff_g4_type), files_written);
    EXPECT_EQ(file_count(), 2U) << "no temporary file stays";
    EXPECT_LT(fs::file_size(folder.file("W000001A.tif")), plain_size);
    const directory d = read_directory(testing::read_file(folder.file("W000001A.tif")));
    EXPECT_EQ(d.values.at(259), 4U);
}

// No rows to write (every row black, or G below 8): a negative result and no
// file, and an earlier good file of that name stays.
TEST_F(TiffWrites, NoRowsFailsNegativeAndKeepsTheEarlierFile) {
    ASSERT_EQ(write(tiff_g4_type), files_written);
    const bytes earlier = testing::read_file(folder.file("W000001A.tif"));
    std::fill(front.begin(), front.end(), std::uint8_t{0xFF});
    EXPECT_EQ(write(tiff_type), tiff_no_rows);
    EXPECT_EQ(testing::read_file(folder.file("W000001A.tif")), earlier);
    EXPECT_EQ(file_count(), 2U);

    testing::temp_folder empty;
    image->format = {tiff_g4_type, both_sides};
    const std::string name = empty.prefix();
    EXPECT_EQ(write_data_files(*image, {back, back, 7}, {name.c_str(), "W", "1", "A", "B"}), tiff_no_rows);
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A side with no rows fails the write: a front that fails leaves the back
// unwritten, though the back would do; a back that fails after a good front
// leaves the front's file.
struct blank_side {
    image::side side;
    std::set<std::string> files_left;
};

class TiffBlankSide : public tiff_fixture, public ::testing::WithParamInterface<blank_side> {};

TEST_P(TiffBlankSide, FailsWithNoRowsAndKeepsOnlyTheSidesBefore) {
    bytes& blank = GetParam().side == front_side ? front : back;
    std::fill(blank.begin(), blank.end(), std::uint8_t{0xFF});
    EXPECT_EQ(write(tiff_g4_type), tiff_no_rows);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, GetParam().files_left);
}

INSTANTIATE_TEST_SUITE_P(Sides, TiffBlankSide,
                         ::testing::Values(blank_side{front_side, {}}, blank_side{back_side, {"W000001A.tif"}}),
                         [](const auto& param_info) { return param_info.param.side == front_side ? "Front" : "Back"; });

TEST_F(TiffWrites, NameThatIsAFolderFailsNegative) {
    fs::create_directory(folder.file("W000001A.tif"));
    EXPECT_EQ(write(tiff_type), tiff_write_failed);
    EXPECT_EQ(file_count(), 1U) << "only the folder; the temporary file is gone";
}

// A G4 file larger than the room the writer composes files in (dense noise
// compresses to more than the raw picture) is written on as it grows; read
// back, every pixel of both sides is the captured one.
TEST_F(TiffWrites, FileLargerThanItsRoomIsWhole) {
    constexpr int columns = 2519; // a partial last group as well
    front = testing::random_capture(31);
    back = testing::random_capture(32);
    ASSERT_EQ(write(tiff_g4_type, columns), files_written);
    EXPECT_EQ(file_count(), 2U) << "no temporary file stays";
    for (const image::side side : {front_side, back_side}) {
        const fs::path path = folder.file(side == front_side ? "W000001A.tif" : "W000001B.tif");
        ASSERT_GT(fs::file_size(path), image->tiff_file.size());
        const bytes& capture = side == front_side ? front : back;
        const testing::tiff_page page = testing::read_tiff(path);
        ASSERT_TRUE(page.opened);
        ASSERT_EQ(page.height, static_cast<std::uint32_t>(sensor_pixels)) << "noise has no margin rows";
        ASSERT_EQ(page.row_bytes, whole_row_bytes(columns));
        ASSERT_FALSE(page.unreadable_row) << *page.unreadable_row;
        const auto wrong = testing::compare_pixels(page, columns, [&](std::uint32_t y, int x) {
            const int source = side == front_side ? x : columns - 1 - x;
            return testing::sensor_pixel(capture, source, last_row - static_cast<int>(y));
        });
        EXPECT_EQ(wrong.count, 0U) << "side " << static_cast<int>(side) << ": " << wrong.describe();
    }
}

TEST(TiffWriter, RefusesOtherFileTypes) {
    const bytes empty(testing::capture_size);
    bytes picture(testing::capture_size);
    EXPECT_EQ(write_tiff_side({empty, empty, picture, 1232, front_side}, "/nonexistent/x.tif", bmp_type),
              tiff_bad_type);
}

// Runs `program` with `arguments` (an argument vector, no shell); gives its
// exit status, or -1 when it cannot be started.
int run(const std::vector<std::string>& arguments, const fs::path& output) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return false;
}

// Ordinary readers open the files: netpbm's tifftopnm, ImageMagick and
// libtiff's own tools, for both TIFF types and the BMP preview.
TEST_F(TiffWrites, OrdinaryReadersOpenTheFiles) {
    for (const char* tool : {"tifftopnm", "identify", "convert", "tiffinfo"}) {
        if (!on_path(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    const fs::path out = folder.path() / "tool_output";
    for (const std::int32_t type : {tiff_type, tiff_g4_type}) {
        ASSERT_EQ(write(type, 1237), files_written);
        const std::string file = folder.file("W000001B.tif").string();
        EXPECT_EQ(run({"tiffinfo", file}, out), 0);
        const bytes info = testing::read_file(out);
        const std::string text(info.begin(), info.end());
        EXPECT_NE(text.find("Image Width: 1237 Image Length: 792"), std::string::npos) << text;
        EXPECT_NE(text.find("Resolution: 200, 200 pixels/inch"), std::string::npos) << text;

        EXPECT_EQ(run({"tifftopnm", file}, out), 0);
        const bytes pnm = testing::read_file(out);
        EXPECT_EQ(std::string(pnm.begin(), pnm.begin() + 12), "P4\n1237 792\n");

        EXPECT_EQ(run({"identify", "-format", "%w %h %x", file}, out), 0);
        const bytes id = testing::read_file(out);
        EXPECT_EQ(std::string(id.begin(), id.end()).substr(0, 12), "1237 792 200");

        const std::string pbm = (folder.path() / "converted.pbm").string();
        EXPECT_EQ(run({"convert", file, pbm}, out), 0);
        EXPECT_TRUE(fs::exists(pbm));
        fs::remove(pbm);
    }
    ASSERT_EQ(write(bmp_type, 1237), files_written);
    EXPECT_EQ(run({"identify", "-format", "%w %h", folder.file("W000001A.bmp").string()}, out), 0);
    const bytes id = testing::read_file(out);
    EXPECT_EQ(std::string(id.begin(), id.end()), "309 198");
}

} // namespace
} // namespace tavrin::image
