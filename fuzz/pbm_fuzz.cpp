// libFuzzer target for the virtual scanner's picture reader: any bytes as a
// PBM file. A picture it accepts must keep its own invariants (size within
// bounds, rows packed as announced, padding bits clear) and read back the
// same when written again as P4.
#include "fuzz_support.h"
#include "virtual/scenario.h"

#include <cstddef>
#include <cstdint>
#include <string>

using tavrin::fuzz::check;
namespace virt = tavrin::virt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    const auto p = virt::parse_pbm(file);
    if (!p) return 0;

    check(p->width >= 1 && p->width <= virt::max_pbm_extent, "width within 1..max_pbm_extent");
    check(p->height >= 1 && p->height <= virt::max_pbm_extent, "height within 1..max_pbm_extent");
    const auto row_bytes = static_cast<std::size_t>(p->row_bytes());
    check(p->bits.size() == row_bytes * static_cast<std::size_t>(p->height), "rows packed as announced");
    if (p->width % 8 != 0) {
        const auto padding = static_cast<std::uint8_t>(0xFF >> (p->width % 8));
        for (int r = 0; r < p->height; ++r)
            check((p->bits[(static_cast<std::size_t>(r) + 1) * row_bytes - 1] & padding) == 0, "padding bits clear");
    }

    std::string again = "P4\n" + std::to_string(p->width) + " " + std::to_string(p->height) + "\n";
    again.append(p->bits.begin(), p->bits.end());
    const auto q = virt::parse_pbm(again);
    check(q.has_value() && *q == *p, "the picture written as P4 reads back the same");
    return 0;
}
