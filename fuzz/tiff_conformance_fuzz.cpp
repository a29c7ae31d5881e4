// libFuzzer target for the TIFF conformance reader and its T.6 decoder: any
// bytes as a TIFF file. Every finding must be in range (a known problem, an
// offset inside the file or -1, a text), and the counts of the two calls
// must agree.
#include "fuzz_support.h"
#include "tavrin_checks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using tavrin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::int32_t n = Tavrin_Tiff_Conformance(data, size, nullptr, 0);
    check(n >= 0, "a count, never a failure");
    std::vector<Tavrin_Tiff_Finding> found(static_cast<std::size_t>(n));
    check(Tavrin_Tiff_Conformance(data, size, found.data(), n) == n, "the same count twice");
    for (const auto& f : found) {
        check(f.problem >= TAVRIN_TIFF_UNREADABLE && f.problem <= TAVRIN_TIFF_G4_END, "a known problem");
        check(f.offset >= -1 && f.offset <= static_cast<std::int64_t>(size), "an offset inside the file");
        check(std::strlen(f.text) > 0 && std::strlen(f.text) < sizeof f.text, "a text");
    }
    return 0;
}
