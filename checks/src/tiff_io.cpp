#include "tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tavrin::checks {

namespace {

// An in-memory file for libtiff to write into.
struct memory_file {
    std::vector<std::uint8_t> bytes;
    toff_t at = 0;
};

tsize_t memory_read(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t memory_write(thandle_t h, tdata_t data, tsize_t size) {
    auto* f = static_cast<memory_file*>(h);
    const auto n = static_cast<std::size_t>(size);
    if (f->bytes.size() < f->at + n) f->bytes.resize(f->at + n);
    std::memcpy(f->bytes.data() + f->at, data, n);
    f->at += n;
    return size;
}
toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<memory_file*>(h);
    const toff_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
    f->at = base + offset;
    return f->at;
}
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return static_cast<memory_file*>(h)->bytes.size(); }
int no_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void no_unmap(thandle_t, tdata_t, toff_t) {}

// libtiff's messages go to the handle's own handler, never to the
// program's standard error.
int keep_message(TIFF*, void* user, const char*, const char* format, va_list args) {
    if (user != nullptr) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        auto* last = static_cast<std::string*>(user);
        if (last->empty()) *last = text;
    }
    return 1;
}

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

struct options_free {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFFOpenOptions, options_free> quiet_options(std::string* errors) {
    std::unique_ptr<TIFFOpenOptions, options_free> o(TIFFOpenOptionsAlloc());
    if (o) {
        TIFFOpenOptionsSetErrorHandlerExtR(o.get(), keep_message, errors);
        TIFFOpenOptionsSetWarningHandlerExtR(o.get(), keep_message, nullptr);
    }
    return o;
}

} // namespace

std::int64_t g4_file_size(const bitonal& s) {
    memory_file file;
    auto options = quiet_options(nullptr);
    tiff_handle tif(TIFFClientOpenExt("side", "wl", &file, memory_read, memory_write, memory_seek, memory_close,
                                      memory_size, no_map, no_unmap, options.get()));
    if (!tif) return -1;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.height));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, s.x_dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, s.y_dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<std::uint8_t> row((static_cast<std::size_t>(s.width) + 7) / 8);
    for (int r = 0; r < s.height; ++r) {
        std::memcpy(row.data(), s.rows + static_cast<std::size_t>(r) * s.row_bytes, row.size());
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(r), 0) != 1) return -1;
    }
    if (TIFFWriteDirectory(t) != 1) return -1;
    tif.reset();
    return static_cast<std::int64_t>(file.bytes.size());
}

std::optional<image> read_tiff(const std::string& path, std::string& why) {
    std::string errors;
    auto options = quiet_options(&errors);
    tiff_handle tif(TIFFOpenExt(path.c_str(), "r", options.get()));
    if (!tif) {
        why = errors.empty() ? "not a TIFF file libtiff can open" : errors;
        return std::nullopt;
    }
    TIFF* t = tif.get();
    image img;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (bits != 1 || samples != 1) {
        why = "not a bitonal image (" + std::to_string(bits) + " bits, " + std::to_string(samples) + " samples)";
        return std::nullopt;
    }
    constexpr std::uint32_t largest = 1U << 16;
    if (width == 0 || height == 0 || width > largest || height > largest) {
        why = "image size " + std::to_string(width) + " x " + std::to_string(height) + " out of range";
        return std::nullopt;
    }
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 && x > 0 && unit != RESUNIT_NONE) img.x_dpi = x * per_inch;
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1 && y > 0 && unit != RESUNIT_NONE) img.y_dpi = y * per_inch;
    img.width = static_cast<int>(width);
    img.height = static_cast<int>(height);
    img.row_bytes = (width + 7) / 8;
    if (static_cast<std::size_t>(TIFFScanlineSize(t)) < img.row_bytes) {
        why = "unexpected scanline size";
        return std::nullopt;
    }
    img.rows.assign(img.row_bytes * height, 0);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (std::uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(t, line.data(), r, 0) != 1) {
            why = "image data could not be decoded at row " + std::to_string(r) + (errors.empty() ? "" : ": " + errors);
            return std::nullopt;
        }
        std::memcpy(img.rows.data() + r * img.row_bytes, line.data(), img.row_bytes);
    }
    // Ours is a set bit black: BlackIsZero files are turned around.
    if (photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& b : img.rows) b = static_cast<std::uint8_t>(~b);
    if (width % 8 != 0) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        for (std::uint32_t r = 0; r < height; ++r) img.rows[(r + 1) * img.row_bytes - 1] &= mask;
    }
    if (compression == COMPRESSION_CCITTFAX4) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec) img.g4_bytes = static_cast<std::int64_t>(size);
    }
    return img;
}

} // namespace tavrin::checks
