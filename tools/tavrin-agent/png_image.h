// A full-resolution 1-bit PNG of a bilevel TIFF file (the G4 side the library
// wrote), for browsers, which show no TIFF.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin_agent {

class image_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct png_facts {
    int width = 0;
    int height = 0;
};

// Decodes `tiff_path` with libtiff and writes `png_path` with libpng (black
// stays black whatever the TIFF's photometric interpretation; the TIFF's
// resolution is kept). Written under a temporary name and renamed. Throws
// image_error naming the file and why.
png_facts write_png_from_tiff(const std::string& tiff_path, const std::string& png_path);

} // namespace tavrin_agent
