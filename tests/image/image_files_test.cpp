#include "image/bmp_layout.h"
#include "image/file_output.h"
#include "image/image_files.h"
#include "image/rotation.h"
#include "image/tiff_writer.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

namespace tavrin::image {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::capture_size;

// The library's image state and a captured document, as Write_Data_Files
// sees them, without the process-wide table.
struct document_fixture {
    std::unique_ptr<image_state> image = std::make_unique<image_state>();
    bytes front = testing::random_capture(21);
    bytes back = testing::random_capture(22);
    int columns = 1232;
    // As a capture step counts them; 0: every pass copies and turns afresh.
    std::uint64_t generation = 0;
    testing::temp_folder folder;
    std::string folder_name = folder.prefix();

    std::int32_t write(std::int32_t type, std::int32_t sides, const char* number = "000001") {
        image->format = {type, sides};
        return write_data_files(*image, {front, back, columns, true, generation},
                                {folder_name.c_str(), "W", number, "A", "B"});
    }
    fs::path file(const std::string& name) const { return folder.file(name); }
    std::size_t file_count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
    }
};

// Black upright pixels in the 4 x 4 block of preview row `block_row`, pixel
// `k`; columns past the upright image count as white.
int black_in_block(const bytes& upright, std::size_t row_bytes, int block_row, int k) {
    int black = 0;
    for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) {
            const int x = 4 * k + dx;
            if (x < 8 * static_cast<int>(row_bytes)) {
                black += testing::picture_pixel(upright, row_bytes, 4 * block_row + dy, x);
            }
        }
    }
    return black;
}

TEST(FileNames, ConcatenatesThePartsUpTo255Characters) {
    file_name name;
    ASSERT_TRUE(build_file_name(name, "/img/", "W", "000001", "A", ".bmp"));
    EXPECT_STREQ(name.data(), "/img/W000001A.bmp");
    ASSERT_TRUE(build_file_name(name, nullptr, "W", "1", nullptr, ".raw"));
    EXPECT_STREQ(name.data(), "W1.raw");

    const std::string exactly(max_name_length - 4, 'x');
    ASSERT_TRUE(build_file_name(name, exactly.c_str(), "", "", "", ".tif"));
    EXPECT_EQ(std::string(name.data()).size(), max_name_length);
    const std::string one_more(max_name_length - 3, 'x');
    EXPECT_FALSE(build_file_name(name, one_more.c_str(), "", "", "", ".tif"));
    EXPECT_STREQ(name.data(), "");
}

TEST(SetFormat, ValidTypesAndSides) {
    for (const std::int32_t type : {raw_type, bmp_type, tiff_type, tiff_g4_type}) {
        EXPECT_TRUE(format_valid({type, one_side}));
        EXPECT_TRUE(format_valid({type, both_sides}));
        EXPECT_FALSE(format_valid({type, 0}));
        EXPECT_FALSE(format_valid({type, 3}));
    }
    for (const std::int32_t type : {1, 5, 15, 17, 31, 34, -1}) {
        EXPECT_FALSE(format_valid({type, both_sides})) << type;
    }
}

// A bad stored format is result 1 (0 would say every file was written), and
// nothing is created.
TEST(WriteDataFiles, BadStoredFormatIsOneAndWritesNothing) {
    document_fixture d;
    EXPECT_EQ(d.write(0, 0), format_not_valid); // as loaded: side count 0
    EXPECT_EQ(d.write(5, 2), format_not_valid);
    EXPECT_EQ(d.write(bmp_type, 3), format_not_valid);
    EXPECT_EQ(d.file_count(), 0U);
}

TEST(WriteDataFiles, OneSideWritesOnlyTheFront) {
    document_fixture d;
    for (const std::int32_t type : {raw_type, bmp_type, tiff_type}) {
        EXPECT_EQ(d.write(type, one_side), files_written);
    }
    EXPECT_TRUE(fs::exists(d.file("W000001A.raw")));
    EXPECT_TRUE(fs::exists(d.file("W000001A.bmp")));
    EXPECT_TRUE(fs::exists(d.file("W000001A.tif")));
    EXPECT_EQ(d.file_count(), 3U);
}

// The raw file is the capture buffer as received: 131,072 bytes while the
// side fits in them, the whole side (G x 104) when it is longer.
TEST(RawFiles, SizeAndContent) {
    struct raw_case {
        int columns;
        std::size_t size;
    };
    for (const raw_case c : {raw_case{0, 131072}, raw_case{1232, 131072}, raw_case{1260, 131072},
                             raw_case{1261, 1261 * 104}, raw_case{2520, 2520 * 104}}) {
        document_fixture d;
        d.columns = c.columns;
        ASSERT_EQ(d.write(raw_type, both_sides), files_written);
        const bytes front = testing::read_file(d.file("W000001A.raw"));
        const bytes back = testing::read_file(d.file("W000001B.raw"));
        ASSERT_EQ(front.size(), c.size) << "G " << c.columns;
        ASSERT_EQ(back.size(), c.size) << "G " << c.columns;
        EXPECT_TRUE(std::equal(front.begin(), front.end(), d.front.begin()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), d.back.begin()));
    }
}

struct bmp_case {
    int columns;
    int margin_rows; // all-black rows at the top of the upright picture
    int width;
    int height;
    std::size_t stride;
    std::size_t file_size;
};

// The examples' geometry: header fields, palette, padding and file size.
TEST(BmpFiles, HeaderAndSizes) {
    for (const bmp_case c : {bmp_case{1000, 0, 250, 208, 252, 53494}, bmp_case{1232, 42, 308, 197, 308, 61754},
                             bmp_case{9, 828, 2, 1, 4, 1082}, bmp_case{2520, 0, 630, 208, 632, 132534}}) {
        document_fixture d;
        d.columns = c.columns;
        d.front = testing::capture_of(testing::cheque_picture(c.columns, c.margin_rows, 4), front_side);
        ASSERT_EQ(d.write(bmp_type, one_side), files_written);
        const testing::bmp_preview f = testing::read_bmp(d.file("W000001A.bmp"));
        ASSERT_EQ(f.file.size(), c.file_size) << "G " << c.columns;
        EXPECT_EQ(f.file[0], 'B');
        EXPECT_EQ(f.file[1], 'M');
        EXPECT_EQ(f.u32(2), c.file_size);
        EXPECT_EQ(f.u32(10), 1078U);
        EXPECT_EQ(f.u32(14), 40U);
        EXPECT_EQ(f.u32(18), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(f.u32(22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(f.u16(26), 1);
        EXPECT_EQ(f.u16(28), 8);
        EXPECT_EQ(f.u32(34), c.stride * static_cast<std::size_t>(c.height));
        for (const std::size_t at : {30U, 38U, 42U, 46U, 50U}) {
            EXPECT_EQ(f.u32(at), 0U) << at;
        }
        for (std::size_t entry = 0; entry < 256; ++entry) {
            const std::uint32_t colour = f.u32(54 + 4 * entry);
            EXPECT_EQ(colour, entry == 1 || entry == 255 ? 0x00FFFFFFU : 0U) << entry;
        }
        for (int n = 0; n < c.height; ++n) {
            for (std::size_t pad = static_cast<std::size_t>(c.width); pad < c.stride; ++pad) {
                ASSERT_EQ(f.file[testing::bmp_pixels_at + static_cast<std::size_t>(n) * c.stride + pad], 0) << n;
            }
        }
    }
}

// Every preview pixel against the 7-of-16 rule on the upright picture
// (rows bottom-up, starting at block row margin_end / 4).
TEST(BmpFiles, PixelsFollowTheSevenOfSixteenRule) {
    for (const int columns : {1232, 1237, 1229}) {
        for (const image::side side : {front_side, back_side}) {
            document_fixture d;
            d.columns = columns;
            // Dense noise so that block counts around 7 are common.
            d.front = testing::random_capture(static_cast<unsigned>(columns));
            d.back = d.front;
            ASSERT_EQ(d.write(bmp_type, both_sides), files_written);
            const testing::bmp_preview f =
                testing::read_bmp(d.file(side == front_side ? "W000001A.bmp" : "W000001B.bmp"));
            const bytes upright = [&] {
                bytes u(capture_size);
                rotate_side(simd_level::scalar, d.front, columns, side, u);
                return u;
            }();
            const int margin_end = find_margin_end(upright, columns);
            const bmp::geometry g = bmp::geometry_for(columns, margin_end);
            ASSERT_EQ(f.file.size(), g.file_size);
            const std::size_t b = upright_row_bytes(columns);
            int sevens = 0;
            int sixes = 0;
            for (int n = 0; n < g.height; ++n) {
                for (int k = 0; k < g.width; ++k) {
                    const int black = black_in_block(upright, b, g.first_block_row + n, k);
                    sevens += black == 7;
                    sixes += black == 6;
                    const std::uint8_t pixel = f.pixel(n, k, g.height, g.stride);
                    ASSERT_EQ(pixel, black >= 7 ? 0 : 1) << "G " << columns << " row " << n << " pixel " << k;
                }
            }
            EXPECT_GT(sevens, 0);
            EXPECT_GT(sixes, 0);
        }
    }
}

// One block of exactly 7 black pixels is black, one of 6 is white.
TEST(BmpFiles, SevenBlackOfSixteenIsBlack) {
    for (const int black : {6, 7}) {
        testing::upright_picture p{64, std::vector<bool>(64 * sensor_pixels)};
        for (int i = 0; i < black; ++i) {
            p.black[static_cast<std::size_t>(i / 4) * 64 + 8 + i % 4] = true; // block (0, 2) of row 0
        }
        document_fixture d;
        d.columns = 64;
        d.front = testing::capture_of(p, front_side);
        ASSERT_EQ(d.write(bmp_type, one_side), files_written);
        const testing::bmp_preview f = testing::read_bmp(d.file("W000001A.bmp"));
        ASSERT_EQ(f.file.size(), testing::bmp_pixels_at + 16 * 208);
        EXPECT_EQ(f.pixel(0, 2, 208, 16), black == 7 ? 0 : 1); // the top row, stored last
        EXPECT_EQ(f.pixel(0, 1, 208, 16), 1);
    }
}

// Each instruction set's reduction against the 7-of-16 rule, pixel by pixel,
// over widths that leave every kind of remainder after 32-, 16- and 8-byte
// steps, with a black margin so that the block rows start past row 0.
TEST(BmpFiles, EveryReductionKernelFollowsTheRule) {
    for (const auto kernel : {simd_level::scalar, simd_level::sse2, simd_level::avx2}) {
        if (!simd_available(kernel)) {
            continue; // the kernel check elsewhere reports what this processor lacks
        }
        for (const int columns : {9, 64, 1000, 1229, 1232, 1237, 2520}) {
            const std::size_t b = upright_row_bytes(columns);
            bytes upright = testing::random_capture(static_cast<unsigned>(columns) * 3 + static_cast<unsigned>(kernel));
            std::fill_n(upright.begin(), 6 * b, std::uint8_t{0xFF}); // margin_end 5
            testing::bmp_preview preview{bytes(bmp::max_file_size)};
            const std::size_t size = compose_bmp(kernel, upright, columns, preview.file);
            const bmp::geometry g = bmp::geometry_for(columns, 5);
            ASSERT_EQ(size, g.file_size) << columns;
            for (int n = 0; n < g.height; ++n) {
                for (int k = 0; k < g.width; ++k) {
                    const int black = black_in_block(upright, b, g.first_block_row + n, k);
                    ASSERT_EQ(preview.pixel(n, k, g.height, g.stride), black >= 7 ? 0 : 1)
                        << "kernel " << static_cast<int>(kernel) << " G " << columns << " row " << n << " pixel " << k;
                }
                for (std::size_t pad = static_cast<std::size_t>(g.width); pad < g.stride; ++pad) {
                    ASSERT_EQ(preview.file[bmp::pixel_offset + static_cast<std::size_t>(n) * g.stride + pad], 0);
                }
            }
        }
    }
}

struct failure_case {
    std::int32_t type;
    std::int32_t front_code;
    std::int32_t back_code;
};

const failure_case failure_cases[] = {
    {raw_type, front_file_failed, back_file_failed},
    {bmp_type, front_file_failed, back_file_failed},
    {tiff_type, tiff_cannot_create, tiff_cannot_create},
    {tiff_g4_type, tiff_cannot_create, tiff_cannot_create},
};

// The codes of a write that starts and then fails (the disk fills).
const failure_case write_failures[] = {
    {raw_type, front_file_failed, back_file_failed},
    {bmp_type, front_file_failed, back_file_failed},
    {tiff_type, tiff_write_failed, tiff_write_failed},
    {tiff_g4_type, tiff_write_failed, tiff_write_failed},
};

TEST(WriteDataFiles, MissingFolderFailsTheFront) {
    for (const failure_case& c : failure_cases) {
        document_fixture d;
        d.folder_name += "missing/";
        EXPECT_EQ(d.write(c.type, both_sides), c.front_code) << c.type;
        EXPECT_EQ(d.file_count(), 0U);
    }
}

// Names over 255 characters fail with the side's code and create nothing.
TEST(WriteDataFiles, LongNameFailsAndCreatesNothing) {
    for (const failure_case& c : failure_cases) {
        const std::int32_t too_long = c.type >= tiff_type ? tiff_name_too_long : c.front_code;
        document_fixture d;
        const std::string number(max_name_length, '1');
        EXPECT_EQ(d.write(c.type, both_sides, number.c_str()), too_long) << c.type;
        EXPECT_EQ(d.file_count(), 0U);

        // A back suffix that makes only the back name too long.
        d.image->format = {c.type, both_sides};
        const std::string suffix(max_name_length - d.folder_name.size() - 7 - 4 + 1, 'B');
        const std::int32_t back_too_long = c.type >= tiff_type ? tiff_name_too_long : c.back_code;
        EXPECT_EQ(write_data_files(*d.image, {d.front, d.back, d.columns},
                                   {d.folder_name.c_str(), "W", "000001", "A", suffix.c_str()}),
                  back_too_long);
        EXPECT_EQ(d.file_count(), 1U) << "the front file stays";
    }
}

// Runs `write` in a child process whose files may hold at most `limit`
// bytes (writes beyond fail with EFBIG, as on a nearly full disk), and gives
// the child's result.
template <class Write>
int with_file_size_limit(rlim_t limit, Write&& write) {
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        _exit(static_cast<int>(write() & 0xFF));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<std::int8_t>(WEXITSTATUS(status)) : 999;
}

// A disk that fills part-way: every type fails with its code, and no
// partial file is left (for the TIFF types, not even the temporary one).
TEST(WriteDataFiles, DiskFillingPartWayFailsEveryType) {
    for (const failure_case& c : write_failures) {
        document_fixture d;
        d.front = testing::capture_of(testing::cheque_picture(1232, 0, 1), front_side);
        const int result = with_file_size_limit(1000, [&] { return d.write(c.type, both_sides); });
        EXPECT_EQ(result, c.front_code) << c.type;
        EXPECT_EQ(d.file_count(), 0U) << c.type;
    }
}

// A write that fails part-way (the disk fills) keeps the file an earlier
// call wrote under that name, for every type and either side, and leaves no
// temporary file behind.
TEST(WriteDataFiles, FailedWriteKeepsTheEarlierFile) {
    for (const failure_case& c : write_failures) {
        document_fixture d;
        d.front = testing::capture_of(testing::cheque_picture(1232, 0, 1), front_side);
        d.back = testing::capture_of(testing::cheque_picture(1232, 0, 2), back_side);
        ASSERT_EQ(d.write(c.type, both_sides), files_written) << c.type;
        const char* extension = c.type == raw_type ? ".raw" : c.type == bmp_type ? ".bmp" : ".tif";
        const fs::path front = d.file(std::string("W000001A") + extension);
        const fs::path back = d.file(std::string("W000001B") + extension);
        const bytes front_before = testing::read_file(front);
        const bytes back_before = testing::read_file(back);

        // Another document, on a disk that takes 1000 bytes a file.
        d.front = testing::capture_of(testing::cheque_picture(1232, 0, 3), front_side);
        const int result = with_file_size_limit(1000, [&] { return d.write(c.type, both_sides); });
        EXPECT_EQ(result, c.front_code) << c.type;
        EXPECT_EQ(testing::read_file(front), front_before) << c.type;
        EXPECT_EQ(testing::read_file(back), back_before) << c.type;
        EXPECT_EQ(d.file_count(), 2U) << c.type << ": no temporary file stays";
    }

    // The front fits the disk and the back does not (the front's picture is
    // mostly margin): the new front, the old back, and the back's code.
    for (const failure_case& c : {write_failures[1], write_failures[2]}) {
        document_fixture d;
        ASSERT_EQ(d.write(c.type, both_sides), files_written) << c.type;
        const fs::path back = d.file(c.type == bmp_type ? "W000001B.bmp" : "W000001B.tif");
        const bytes back_before = testing::read_file(back);
        d.front = testing::capture_of(testing::cheque_picture(1232, 800, 8), front_side);
        d.back = testing::capture_of(testing::cheque_picture(1232, 0, 9), back_side);
        const int result = with_file_size_limit(20000, [&] { return d.write(c.type, both_sides); });
        EXPECT_EQ(result, c.back_code) << c.type;
        EXPECT_EQ(testing::read_file(back), back_before) << c.type;
        EXPECT_EQ(d.file_count(), 2U) << c.type;
    }
}

void plant_file(const fs::path& file, const char* text) { std::ofstream(file, std::ios::binary) << text; }

// A random source that gives `scripted_values` in turn.
std::vector<std::uint64_t> scripted_values;
std::size_t scripted_next = 0;
bool scripted_random(std::uint64_t& value) {
    if (scripted_next >= scripted_values.size()) {
        errno = EIO;
        return false;
    }
    value = scripted_values[scripted_next++];
    return true;
}

// The temporary name that `value` makes beside `name`.
std::string temporary_for(const std::string& name, std::uint64_t value) {
    scripted_values = {value};
    scripted_next = 0;
    temporary_name temporary;
    const int fd = create_temporary(name.c_str(), temporary, scripted_random);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::unlink(temporary.data());
    return temporary.data();
}

// Whatever someone planted at a would-be temporary name (a symlink to a
// file of theirs or of the user's, a dangling symlink, a plain file) is
// neither followed, created through, truncated nor opened: the name is passed
// over for the next one, however many are taken.
TEST(TemporaryFiles, TakenNamesArePassedOverUntouched) {
    testing::temp_folder folder;
    const std::string name = folder.file("W000001A.tif").string();
    const fs::path victim = folder.file("important");
    plant_file(victim, "keep me");
    const fs::path dangling_target = folder.file("created-through-symlink");

    std::vector<std::uint64_t> taken;
    std::vector<fs::path> planted;
    for (std::uint64_t v = 1; v <= 200; ++v) {
        planted.push_back(temporary_for(name, v));
        if (v == 1) {
            fs::create_symlink(victim, planted.back());
        } else if (v == 2) {
            fs::create_symlink(dangling_target, planted.back());
        } else {
            plant_file(planted.back(), "planted");
        }
        taken.push_back(v);
    }
    const std::string free_name = temporary_for(name, 999);

    scripted_values = taken;
    scripted_values.push_back(999);
    scripted_next = 0;
    temporary_name temporary;
    const int fd = create_temporary(name.c_str(), temporary, scripted_random);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(std::string(temporary.data()), free_name);
    EXPECT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);

    EXPECT_EQ(testing::read_file(victim), (bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling_target)));
    EXPECT_TRUE(fs::is_symlink(planted[0]));
    EXPECT_TRUE(fs::is_symlink(planted[1]));
    EXPECT_EQ(testing::read_file(planted.back()), (bytes{'p', 'l', 'a', 'n', 't', 'e', 'd'}));
}

// No random bits: nothing is created, and the failure says why.
TEST(TemporaryFiles, NoRandomSourceCreatesNothing) {
    testing::temp_folder folder;
    scripted_values.clear();
    scripted_next = 0;
    temporary_name temporary;
    EXPECT_EQ(create_temporary(folder.file("W000001A.raw").c_str(), temporary, scripted_random), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// Symlinks planted at names that a counter and the process id would give
// (as a folder shared with others allows) neither stop a write nor lead it
// anywhere: every type is written, and the files they point to keep their
// bytes.
TEST(WriteDataFiles, SymlinksAtPredictableNamesAreNeitherFollowedNorInTheWay) {
    for (const std::int32_t type : {raw_type, bmp_type, tiff_type, tiff_g4_type}) {
        document_fixture d;
        const fs::path victim = d.file("important");
        plant_file(victim, "keep me");
        for (int n = 0; n < 64; ++n) {
            fs::create_symlink(victim,
                               d.file(".tavrin-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part"));
        }
        EXPECT_EQ(d.write(type, both_sides), files_written) << type;
        EXPECT_EQ(testing::read_file(victim), (bytes{'k', 'e', 'e', 'p', ' ', 'm', 'e'})) << type;
        EXPECT_EQ(d.file_count(), 64U + 1U + 2U) << type << ": the two files, nothing else added";
    }
}

// A side whose BMP preview would have no pixels: all black, or only margin
// down to row 829 (height 0), or fewer than 8 columns (height or width 0).
// The pass fails with that side's code and creates no file, as the TIFF
// types refuse the same sides; the earlier file of that name stays.
TEST(BmpFiles, PreviewWithoutPixelsIsRefused) {
    struct empty_case {
        const char* what;
        int columns;
        int margin_rows;
    };
    for (const empty_case c : {empty_case{"all black", 1232, sensor_pixels}, empty_case{"margin to row 829", 1232, 830},
                               empty_case{"3 columns", 3, 0}, empty_case{"7 columns", 7, 0}}) {
        document_fixture d;
        ASSERT_EQ(d.write(bmp_type, both_sides), files_written) << c.what;
        const bytes front_before = testing::read_file(d.file("W000001A.bmp"));
        const bytes back_before = testing::read_file(d.file("W000001B.bmp"));

        const bytes empty = testing::capture_of(testing::cheque_picture(c.columns, c.margin_rows, 7), front_side);
        d.columns = c.columns;
        d.front = empty;
        EXPECT_EQ(d.write(bmp_type, both_sides), front_file_failed) << c.what;
        EXPECT_EQ(testing::read_file(d.file("W000001A.bmp")), front_before) << c.what;
        EXPECT_EQ(testing::read_file(d.file("W000001B.bmp")), back_before) << c.what;
        if (c.columns >= 8) {
            d.front = testing::random_capture(10);
            d.back = empty;
            EXPECT_EQ(d.write(bmp_type, both_sides), back_file_failed) << c.what;
            EXPECT_NE(testing::read_file(d.file("W000001A.bmp")), front_before) << c.what;
            EXPECT_EQ(testing::read_file(d.file("W000001B.bmp")), back_before) << c.what;
        }
        EXPECT_EQ(d.file_count(), 2U) << c.what;
    }
}

// The writers keep a side's turned images from one pass to the next while its
// capture is the same. Every step below is a new capture (a new generation)
// through one state and must give the files a fresh state gives for the same
// buffers: a changed pixel (first or last column), a changed column count,
// or front and back trading places is seen, and nothing of the earlier
// document leaks into the files.
TEST(WriteDataFiles, KeptTurnsFollowEveryChangeOfTheCapture) {
    document_fixture shared;
    shared.generation = 1;
    shared.columns = 1237; // the last group is partial: the TIFF picture is turned on its own
    const auto flip = [](bytes& side, int column, int sensor) {
        side[static_cast<std::size_t>(column) * column_bytes + static_cast<std::size_t>(sensor / 8)] ^=
            static_cast<std::uint8_t>(0x80U >> (sensor % 8));
    };
    const auto same_as_fresh = [&](const char* step) {
        for (const std::int32_t type : {raw_type, bmp_type, tiff_type}) {
            document_fixture fresh;
            fresh.front = shared.front;
            fresh.back = shared.back;
            fresh.columns = shared.columns;
            ASSERT_EQ(shared.write(type, both_sides), files_written) << step;
            ASSERT_EQ(fresh.write(type, both_sides), files_written) << step;
            const char* extension = type == raw_type ? ".raw" : type == bmp_type ? ".bmp" : ".tif";
            for (const char* side : {"A", "B"}) {
                const std::string name = std::string("W000001") + side + extension;
                EXPECT_EQ(testing::read_file(shared.file(name)), testing::read_file(fresh.file(name)))
                    << step << ": " << name;
            }
        }
    };
    same_as_fresh("first document");
    flip(shared.front, shared.columns - 1, 500);
    ++shared.generation;
    same_as_fresh("a pixel of the front's last column");
    flip(shared.back, 0, 300);
    ++shared.generation;
    same_as_fresh("a pixel of the back's first column");
    shared.columns = 1229;
    same_as_fresh("fewer columns over the same buffers, one generation");
    std::swap(shared.front, shared.back);
    same_as_fresh("front and back traded buffers, one generation");
    shared.front = testing::random_capture(99);
    ++shared.generation;
    same_as_fresh("a new front");
}

} // namespace
} // namespace tavrin::image
