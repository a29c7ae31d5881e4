// Whether image bytes are what an image cash letter carries without special
// agreement: a little-endian TIFF with one strip of CCITT Group 4 data.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavrin::x9 {

struct tiff_facts {
    bool is_tiff = false;       // a TIFF header ("II*\0" or "MM\0*")
    bool little_endian = false; // "II"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Empty when `bytes` is a little-endian one-strip G4 TIFF, else the reason.
// `facts` tells what was found, so a reader can weigh the reason (a
// big-endian G4 file is a profile matter, a file that is no TIFF is not).
std::string check_g4_tiff(std::span<const std::uint8_t> bytes, tiff_facts& facts);

} // namespace tavrin::x9
