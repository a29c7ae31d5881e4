#include "png_image.h"

#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace tavrin_agent {

namespace {

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

struct png_writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_writer() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    if (why != nullptr) *why = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

constexpr double centimetres_per_inch = 2.54;

struct picture {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t row_bytes;
    bool min_is_white;
    double x_res; // 0: not known
    double y_res;
    bool per_centimetre;
    const unsigned char* rows;
};

// libpng reports errors by longjmp: nothing here that lives across it needs
// a destructor run or changes after setjmp.
bool encode(std::FILE* out, const picture& p, std::string& why) {
    png_writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, on_png_error, on_png_warning);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    if (w.png == nullptr || w.info == nullptr) {
        why = "libpng could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(w.png)) != 0) return false;
    png_init_io(w.png, out);
    png_set_IHDR(w.png, w.info, p.width, p.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p.x_res > 0 && p.y_res > 0) {
        const double per_metre = p.per_centimetre ? 100.0 : 100.0 / centimetres_per_inch;
        png_set_pHYs(w.png, w.info, static_cast<png_uint_32>(std::lround(p.x_res * per_metre)),
                     static_cast<png_uint_32>(std::lround(p.y_res * per_metre)), PNG_RESOLUTION_METER);
    }
    png_write_info(w.png, w.info);
    // PNG's grey 0 is black; a min-is-white TIFF's 1 is.
    if (p.min_is_white) png_set_invert_mono(w.png);
    for (std::uint32_t y = 0; y < p.height; ++y) png_write_row(w.png, p.rows + p.row_bytes * y);
    png_write_end(w.png, w.info);
    return true;
}

} // namespace

png_facts write_png_from_tiff(const std::string& tiff_path, const std::string& png_path) {
    // libtiff reports through handlers that print; the agent words its own.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, tiff_closer> tif(TIFFOpen(tiff_path.c_str(), "r"));
    if (!tif) throw image_error("cannot read " + tiff_path);
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
    float x_res = 0, y_res = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    const bool has_res = TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &x_res) == 1 &&
                         TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &y_res) == 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    if (bits != 1 || samples != 1 || width == 0 || height == 0)
        throw image_error(tiff_path + " is not a bilevel picture");

    const tmsize_t row_bytes = TIFFScanlineSize(tif.get());
    std::vector<unsigned char> rows(static_cast<std::size_t>(row_bytes) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(tif.get(), rows.data() + static_cast<std::size_t>(row_bytes) * y, y) < 0)
            throw image_error("cannot decode row " + std::to_string(y) + " of " + tiff_path);

    const std::string temp = png_path + ".part";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) throw image_error("cannot create " + temp);
    const picture p{width,
                    height,
                    static_cast<std::size_t>(row_bytes),
                    photometric == PHOTOMETRIC_MINISWHITE,
                    has_res && x_res > 0 && y_res > 0 ? x_res : 0.0,
                    has_res && x_res > 0 && y_res > 0 ? y_res : 0.0,
                    unit == RESUNIT_CENTIMETER,
                    rows.data()};
    std::string why;
    const bool ok = encode(out, p, why);
    const bool closed = std::fclose(out) == 0;
    if (!ok || !closed || std::rename(temp.c_str(), png_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw image_error("cannot write " + png_path + (why.empty() ? std::string{} : ": " + why));
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

} // namespace tavrin_agent
