// libFuzzer target for the cash letter checker: any bytes as a file. Aborts
// when the report breaks its own promises: an item's image outside the
// file, more findings listed than the cap, counts that disagree.
#include "reader.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::x9;
    const check_result r = check_bytes(std::vector<std::uint8_t>(data, data + size));
    check(r.findings.size() <= max_listed_findings + 1, "findings past the cap");
    check(r.summary.errors + r.summary.warnings >= r.findings.size(), "findings not counted");
    check(r.summary.items == r.items.size(), "items counted and listed differ");
    check(size == 0 || r.summary.errors + r.summary.warnings > 0 || r.summary.records > 0, "nothing read");
    std::size_t images = 0;
    for (const read_item& it : r.items)
        for (const image_ref* ref : {&it.front, &it.back}) {
            if (!ref->present) continue;
            ++images;
            check(ref->offset <= size && ref->size <= size - ref->offset, "image outside the file");
        }
    check(images <= r.summary.images, "more images listed than counted");
    return 0;
}
