#include "image/image_files.h"

#include "image/bmp_writer.h"
#include "image/file_output.h"
#include "image/rotation.h"
#include "image/side_cache.h"
#include "image/tiff_writer.h"
#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tavrin::image {

namespace {

constexpr const char* raw_extension = ".raw";
constexpr const char* bmp_extension = ".bmp";
constexpr const char* tiff_extension = ".tif";

} // namespace

bool format_valid(const image_format& format) {
    const bool type_known = format.file_type == raw_type || format.file_type == bmp_type ||
                            format.file_type == tiff_type || format.file_type == tiff_g4_type;
    return type_known && (format.sides == one_side || format.sides == both_sides);
}

namespace {

// Has `write` fill a new file beside `name` and renames it over `name` once
// it is complete and closed; otherwise removes it, and any earlier file of
// that name stays as it was.
template <class Write>
std::int32_t write_plain_side(const file_name& name, std::int32_t failure, Write&& write) {
    temporary_name temporary;
    const int fd = create_temporary(name.data(), temporary);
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

std::int32_t write_side(image_state& image, std::span<const std::uint8_t> capture, int columns, image::side side,
                        std::uint64_t generation, const name_parts& names, const char* suffix, std::int32_t failure) {
    const std::int32_t type = image.format.file_type;
    const turned_images needed = type == raw_type   ? turned_images::none
                                 : type == bmp_type ? turned_images::upright
                                                    : turned_images::whole;
    side_image& s = prepare_side(image, capture, columns, side, generation, needed);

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
            return write_plain_side(name, failure, [&](int fd) { return write_raw_side(fd, capture, columns); });
        }
        // Composed first: a side with no preview pixels creates no file at all.
        const std::size_t size = compose_bmp(s.upright_image, columns, image.preview_file);
        if (size == 0) {
            diagnostics::report("files", "%s: no preview rows below the side's margin (or fewer than 8 columns)",
                                name.data());
            return failure;
        }
        const std::span<const std::uint8_t> preview(image.preview_file.data(), size);
        return write_plain_side(name, failure, [&](int fd) { return write_all(fd, preview); });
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
                         .file_buffer = image.tiff_file};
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
    const std::int32_t front = write_side(image, document.front, columns, front_side, document.generation, names,
                                          names.front_suffix, front_file_failed);
    if (front != files_written || image.format.sides == one_side) {
        return front;
    }
    return write_side(image, document.back, columns, back_side, document.generation, names, names.back_suffix,
                      back_file_failed);
}

} // namespace tavrin::image
