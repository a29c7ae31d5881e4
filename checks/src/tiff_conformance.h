// Conformance of a TIFF file to the image exchange rules (X9.100-181).
//
// The rules are about the file's own bytes: its byte order, the order of
// its tags, how many strips and pages it holds, how its G4 data ends.
// libtiff reads past all of these (it sorts a directory read out of order,
// swaps a big-endian file silently, forgives a short strip), so the header
// and the directory are read here, strictly, from the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::checks {

struct tiff_finding {
    int problem = 0; // Tavrin_Tiff_Problem
    int tag = 0;
    std::int64_t offset = -1;
    std::string text;
};

std::vector<tiff_finding> tiff_conformance(std::span<const std::uint8_t> file);

} // namespace tavrin::checks
