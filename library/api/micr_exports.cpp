#include "api/export_guard.h"
#include "micr/micr_parser.h"

// `reserved` is part of the interface and carries nothing. The parse works
// on a state of its own, so it takes no lock and parses run in parallel.
extern "C" TAVRIN_API std::int32_t Parse_MICR(const char* micr_line, std::int32_t /*reserved*/, MICR_Parsed* parsed) {
    return tavrin::api::guarded("Parse_MICR", 0, [&] { return tavrin::micr::parse_micr(micr_line, parsed); });
}
