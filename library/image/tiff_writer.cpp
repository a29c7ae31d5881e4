#include "image/tiff_writer.h"

#include "image/image_files.h"
#include "image/rotation.h"
#include "image/t6_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace tavrin::image {

namespace {

// libtiff reports through handlers that print by default; the library
// prints nothing, and the result code says what failed.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's file operations over a descriptor of ours, so that an error on
// any write or on close is seen (TIFFClose itself returns nothing). libtiff
// writes a file in many small pieces and seeks back to patch offsets, and
// each system call costs about as much as encoding several rows; so while the
// file fits in `composed` it is composed there and written in one piece at close.
// A file that outgrows it is written out as far as it goes and continued on
// the descriptor.
struct sink {
    int fd = -1;
    bool failed = false;
    std::span<std::uint8_t> composed; // empty: every operation goes to the descriptor
    std::size_t size = 0;             // bytes of the file in `composed`
    std::size_t at = 0;               // the position within them
    bool spilled = false;
};

sink& sink_of(thandle_t handle) { return *static_cast<sink*>(static_cast<void*>(handle)); }

bool on_descriptor(const sink& s) { return s.composed.empty() || s.spilled; }

// Writes what `composed` has and goes on on the descriptor at the same position.
bool spill(sink& s) {
    s.spilled = true;
    if (!write_all(s.fd, s.composed.first(s.size)) || ::lseek(s.fd, static_cast<off_t>(s.at), SEEK_SET) < 0) {
        s.failed = true;
        return false;
    }
    return true;
}

tmsize_t sink_read(thandle_t handle, void* buffer, tmsize_t size) {
    sink& s = sink_of(handle);
    if (on_descriptor(s)) {
        return static_cast<tmsize_t>(::read(s.fd, buffer, static_cast<std::size_t>(size)));
    }
    const std::size_t got = s.at < s.size ? std::min(s.size - s.at, static_cast<std::size_t>(size)) : 0;
    std::memcpy(buffer, s.composed.data() + s.at, got);
    s.at += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t sink_write(thandle_t handle, void* buffer, tmsize_t size) {
    sink& s = sink_of(handle);
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(size));
    // Past the room: the file goes on on the descriptor.
    if (!on_descriptor(s) && (s.at > s.composed.size() || bytes.size() > s.composed.size() - s.at) && !spill(s)) {
        return -1;
    }
    if (!on_descriptor(s)) {
        // A gap before the write (libtiff aligns the directory) reads as
        // zeros, as it would in the file.
        if (s.at > s.size) {
            std::fill(s.composed.begin() + static_cast<std::ptrdiff_t>(s.size),
                      s.composed.begin() + static_cast<std::ptrdiff_t>(s.at), std::uint8_t{0});
        }
        std::memcpy(s.composed.data() + s.at, bytes.data(), bytes.size());
        s.at += bytes.size();
        s.size = std::max(s.size, s.at);
        return size;
    }
    if (!write_all(s.fd, bytes)) {
        s.failed = true;
        return -1;
    }
    return size;
}

toff_t sink_seek(thandle_t handle, toff_t offset, int whence) {
    sink& s = sink_of(handle);
    if (on_descriptor(s)) {
        const off_t at = ::lseek(s.fd, static_cast<off_t>(offset), whence);
        return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
    }
    const std::size_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? s.at
                             : whence == SEEK_END ? s.size
                                                  : SIZE_MAX;
    if (base == SIZE_MAX) {
        return static_cast<toff_t>(-1);
    }
    // toff_t is unsigned; a step back arrives as its two's complement.
    s.at = base + static_cast<std::size_t>(offset);
    return static_cast<toff_t>(s.at);
}

int sink_close(thandle_t handle) {
    sink& s = sink_of(handle);
    if (!on_descriptor(s) && !write_all(s.fd, s.composed.first(s.size))) {
        s.failed = true;
    }
    const int closed = ::close(s.fd);
    s.fd = -1;
    if (closed != 0) {
        s.failed = true;
    }
    return closed;
}

toff_t sink_size(thandle_t handle) {
    sink& s = sink_of(handle);
    if (!on_descriptor(s)) {
        return static_cast<toff_t>(s.size);
    }
    struct stat status {};
    if (::fstat(s.fd, &status) != 0) {
        return 0;
    }
    return static_cast<toff_t>(status.st_size);
}

int sink_map(thandle_t, void**, toff_t*) { return 0; }

void sink_unmap(thandle_t, void*, toff_t) {}

// Sets the picture's fields in the order of their tag numbers (libtiff
// sorts them anyway); nothing beyond what a reader needs.
bool describe(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t compression) {
    return TIFFSetField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t{0}) == 1 &&
           TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) == 1 &&
           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t{1}) == 1 &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) == 1 &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t{PHOTOMETRIC_MINISWHITE}) == 1 &&
           TIFFSetField(tif, TIFFTAG_FILLORDER, std::uint16_t{FILLORDER_MSB2LSB}) == 1 &&
           TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t{ORIENTATION_TOPLEFT}) == 1 &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1}) == 1 &&
           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height) == 1 &&
           TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(dots_per_inch)) == 1 &&
           TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(dots_per_inch)) == 1 &&
           TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, std::uint16_t{RESUNIT_INCH}) == 1;
}

// Appends the next piece of the strip our encoder makes to strip 0.
bool append_to_strip(void* context, std::span<const std::uint8_t> piece) {
    const auto size = static_cast<tmsize_t>(piece.size());
    // libtiff's raw strip writer takes a non-const buffer and only reads it.
    return TIFFWriteRawStrip(static_cast<TIFF*>(context), 0, const_cast<std::uint8_t*>(piece.data()), size) == size;
}

// Our G4 strip, composed in `room` and written to the file as a raw strip
// whenever the room fills. The change lists take the room's first bytes.
bool write_own_g4_strip(TIFF* tif, std::span<const std::uint8_t> rows, std::uint32_t width,
                        std::span<std::uint8_t> room) {
    constexpr std::size_t least_output = 4096; // the encoder's output room beside the change lists, at least
    const std::size_t row_bytes = whole_row_bytes(static_cast<int>(width));
    const std::size_t changes_count = t6_changes_room(width);
    void* at = room.data();
    std::size_t space = room.size();
    std::span<std::uint32_t> changes;
    std::span<std::uint8_t> output;
    std::vector<std::uint32_t> own_changes;
    std::vector<std::uint8_t> own_output;
    if (std::align(alignof(std::uint32_t), changes_count * sizeof(std::uint32_t), at, space) != nullptr &&
        space >= changes_count * sizeof(std::uint32_t) + least_output) {
        // The room is bytes of our own, so 32-bit elements may live there.
        changes = {static_cast<std::uint32_t*>(at), changes_count};
        output = {static_cast<std::uint8_t*>(at) + changes_count * sizeof(std::uint32_t),
                  space - changes_count * sizeof(std::uint32_t)};
    } else {
        own_changes.resize(changes_count);
        own_output.resize(rows.size() + least_output);
        changes = own_changes;
        output = own_output;
    }
    const t6_picture picture{rows, width, static_cast<std::uint32_t>(rows.size() / row_bytes), row_bytes};
    const std::optional<std::size_t> left = encode_t6(picture, changes, {output, append_to_strip, tif});
    return left.has_value() && append_to_strip(tif, output.first(*left));
}

// Hands the strip to libtiff: uncompressed, the rows are the file's strip as
// they are and go to the file without libtiff's encoding pass and its copy;
// G4 is encoded by the chosen encoder into `encoded` (written to the file
// whenever it fills).
bool write_strip(TIFF* tif, std::span<std::uint8_t> rows, std::uint32_t width, std::uint16_t compression,
                 std::span<std::uint8_t> encoded, g4_encoder encoder) {
    const auto size = static_cast<tmsize_t>(rows.size());
    if (compression == COMPRESSION_NONE) {
        return TIFFWriteRawStrip(tif, 0, rows.data(), size) == size;
    }
    if (encoder == g4_encoder::environment) {
        encoder = g4_encoder_in_environment();
    }
    if (encoder == g4_encoder::own) {
        return write_own_g4_strip(tif, rows, width, encoded);
    }
    if (!encoded.empty() && TIFFWriteBufferSetup(tif, encoded.data(), static_cast<tmsize_t>(encoded.size())) != 1) {
        return false;
    }
    return TIFFWriteEncodedStrip(tif, 0, rows.data(), size) >= 0;
}

// Writes the picture into the open temporary file; closes it in every case.
std::int32_t encode(sink& file, const char* name, std::span<std::uint8_t> rows, std::uint32_t width,
                    std::uint32_t height, std::uint16_t compression, std::span<std::uint8_t> encoded,
                    g4_encoder encoder) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        ::close(file.fd);
        return tiff_encode_failed;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // "l": little-endian ("II"); "w": a new file with one directory.
    TIFF* tif = TIFFClientOpenExt(name, "wl", static_cast<thandle_t>(static_cast<void*>(&file)), sink_read, sink_write,
                                  sink_seek, sink_close, sink_size, sink_map, sink_unmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) {
        ::close(file.fd);
        return tiff_encode_failed;
    }
    std::int32_t result = tiff_written;
    if (!describe(tif, width, height, compression) || !write_strip(tif, rows, width, compression, encoded, encoder) ||
        TIFFWriteDirectory(tif) != 1) {
        result = file.failed ? tiff_write_failed : tiff_encode_failed;
    }
    TIFFClose(tif); // closes the descriptor through sink_close
    if (result == tiff_written && file.failed) {
        result = tiff_write_failed;
    }
    return result;
}

} // namespace

g4_encoder g4_encoder_in_environment() {
    const char* choice = std::getenv("TAVRIN_G4_ENCODER");
    return choice != nullptr && std::strcmp(choice, "libtiff") == 0 ? g4_encoder::libtiff : g4_encoder::own;
}

std::int32_t write_tiff_side(const tiff_side& side, const char* name, std::int32_t file_type) {
    if (file_type != tiff_type && file_type != tiff_g4_type) {
        return tiff_bad_type;
    }
    if (name == nullptr || std::strlen(name) > max_name_length) {
        return tiff_name_too_long;
    }
    const int margin_end = find_margin_end(side.upright, side.columns);
    if (margin_end >= last_row) {
        return tiff_no_rows;
    }
    // The picture over all G columns: the upright picture itself when G is a
    // multiple of 8, otherwise turned again with the last partial group (here,
    // unless the caller has turned it already).
    const std::size_t row_bytes = whole_row_bytes(side.columns);
    std::span<std::uint8_t> picture;
    if (row_bytes == upright_row_bytes(side.columns)) {
        // libtiff's strip writer takes a non-const buffer; G4 and no
        // compression only read it.
        picture = {const_cast<std::uint8_t*>(side.upright.data()), side.upright.size()};
    } else {
        picture = side.whole_picture;
        if (!side.whole_turned) {
            rotate_whole_side(side.capture, side.columns, side.side, picture);
        }
    }
    if (picture.size() < row_bytes * sensor_pixels) {
        return tiff_encode_failed;
    }
    const auto first_row = static_cast<std::size_t>(margin_end + 1);
    const auto height = static_cast<std::uint32_t>(sensor_pixels - (margin_end + 1));
    const auto rows = picture.subspan(first_row * row_bytes, height * row_bytes);
    const std::uint16_t compression = file_type == tiff_g4_type ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE;

    temporary_name temporary;
    sink file;
    file.composed = side.file_buffer;
    file.fd = create_temporary(name, temporary);
    if (file.fd < 0) {
        return tiff_cannot_create;
    }
    std::int32_t result = encode(file, name, rows, static_cast<std::uint32_t>(side.columns), height, compression,
                                 side.encoded_strip, side.encoder);
    if (result == tiff_written && ::rename(temporary.data(), name) != 0) {
        result = tiff_write_failed;
    }
    if (result != tiff_written) {
        ::unlink(temporary.data());
    }
    return result;
}

} // namespace tavrin::image
