// libtiff's own T.6 coding and decoding of a one-strip picture, in memory:
// the reference that image/t6_encoder.h is held to by its tests, its fuzz
// target and its benchmarks.
#pragma once

#include "image/t6_encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <span>
#include <tiffio.h>
#include <vector>

namespace tavrin::image::t6_reference {

using bytes = std::vector<std::uint8_t>;

// A TIFF file in memory for libtiff's client interface.
struct memory_file {
    bytes content;
    std::size_t at = 0;
};

namespace detail {

inline memory_file& file_of(thandle_t handle) { return *static_cast<memory_file*>(static_cast<void*>(handle)); }

inline tmsize_t read(thandle_t handle, void* buffer, tmsize_t size) {
    memory_file& f = file_of(handle);
    const std::size_t got =
        f.at < f.content.size() ? std::min(f.content.size() - f.at, static_cast<std::size_t>(size)) : 0;
    std::memcpy(buffer, f.content.data() + f.at, got);
    f.at += got;
    return static_cast<tmsize_t>(got);
}

inline tmsize_t write(thandle_t handle, void* buffer, tmsize_t size) {
    memory_file& f = file_of(handle);
    const auto n = static_cast<std::size_t>(size);
    if (f.content.size() < f.at + n) {
        f.content.resize(f.at + n);
    }
    std::memcpy(f.content.data() + f.at, buffer, n);
    f.at += n;
    return size;
}

inline toff_t seek(thandle_t handle, toff_t offset, int whence) {
    memory_file& f = file_of(handle);
    const std::size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : f.content.size();
    f.at = base + static_cast<std::size_t>(offset); // a step back arrives as its two's complement
    return static_cast<toff_t>(f.at);
}

inline int close(thandle_t) { return 0; }

inline toff_t size(thandle_t handle) { return static_cast<toff_t>(file_of(handle).content.size()); }

inline int map(thandle_t, void**, toff_t*) { return 0; }

inline void unmap(thandle_t, void*, toff_t) {}

inline int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

inline TIFF* open(memory_file& file, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", mode, static_cast<thandle_t>(static_cast<void*>(&file)), read, write, seek,
                                  close, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// The fields the TIFF G4 writer sets that bear on the coding.
inline bool describe(TIFF* tif, std::uint32_t width, std::uint32_t height) {
    return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) == 1 &&
           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t{1}) == 1 &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t{COMPRESSION_CCITTFAX4}) == 1 &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t{PHOTOMETRIC_MINISWHITE}) == 1 &&
           TIFFSetField(tif, TIFFTAG_FILLORDER, std::uint16_t{FILLORDER_MSB2LSB}) == 1 &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1}) == 1 &&
           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height) == 1 && TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0) == 1 &&
           TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0) == 1 &&
           TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, std::uint16_t{RESUNIT_INCH}) == 1;
}

// Strip 0 of a TIFF file in memory, as it is stored.
inline bytes raw_strip(memory_file& file) {
    file.at = 0;
    TIFF* tif = open(file, "rm");
    if (tif == nullptr) {
        return {};
    }
    bytes strip;
    const tmsize_t size = TIFFRawStripSize(tif, 0);
    if (size > 0) {
        strip.resize(static_cast<std::size_t>(size));
        if (TIFFReadRawStrip(tif, 0, strip.data(), size) != size) {
            strip.clear();
        }
    }
    TIFFClose(tif);
    return strip;
}

} // namespace detail

// The strip libtiff's encoder makes for `picture` (any row_bytes), or
// nothing when libtiff refuses it (no rows, for one).
inline bytes libtiff_strip(const t6_picture& picture) {
    const std::size_t row_bytes = (static_cast<std::size_t>(picture.width) + 7) / 8;
    bytes rows(row_bytes * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::memcpy(rows.data() + y * row_bytes, picture.rows.data() + y * picture.row_bytes, row_bytes);
    }
    memory_file file;
    TIFF* tif = detail::open(file, "wl");
    if (tif == nullptr) {
        return {};
    }
    const bool written = detail::describe(tif, picture.width, picture.height) &&
                         TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size())) >= 0 &&
                         TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return written ? detail::raw_strip(file) : bytes{};
}

// libtiff's decoding of a strip into rows of (width + 7) / 8 bytes, or
// nothing when it finds the strip broken.
inline bytes libtiff_rows(std::span<const std::uint8_t> strip, std::uint32_t width, std::uint32_t height) {
    memory_file file;
    TIFF* tif = detail::open(file, "wl");
    if (tif == nullptr) {
        return {};
    }
    bytes copy(strip.begin(), strip.end());
    const bool written = detail::describe(tif, width, height) &&
                         TIFFWriteRawStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) ==
                             static_cast<tmsize_t>(copy.size()) &&
                         TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    if (!written) {
        return {};
    }
    file.at = 0;
    tif = detail::open(file, "rm");
    if (tif == nullptr) {
        return {};
    }
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    bytes rows(row_bytes * height);
    const tmsize_t got = TIFFReadEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(tif);
    if (got != static_cast<tmsize_t>(rows.size())) {
        return {};
    }
    return rows;
}

namespace detail {

inline bool append(void* context, std::span<const std::uint8_t> piece) {
    auto& strip = *static_cast<bytes*>(context);
    strip.insert(strip.end(), piece.begin(), piece.end());
    return true;
}

} // namespace detail

// Our encoder's whole strip for `picture`, its pieces gathered from a room of
// 64 KiB, or nothing when it refuses the picture.
inline bytes own_strip(const t6_picture& picture) {
    std::vector<std::uint32_t> changes(t6_changes_room(picture.width));
    bytes room(64 * 1024);
    bytes strip;
    const auto left = encode_t6(picture, changes, {room, detail::append, &strip});
    if (!left) {
        return {};
    }
    strip.insert(strip.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*left));
    return strip;
}

} // namespace tavrin::image::t6_reference
