#include "api/library_state.h"
#include "micr/micr_parser.h"

// `reserved` is part of the interface and carries nothing.
extern "C" TAVRIN_API std::int32_t Parse_MICR(const char* micr_line, std::int32_t /*reserved*/, MICR_Parsed* parsed) {
    return tavrin::micr::parse_micr(tavrin::api::state().micr, micr_line, parsed);
}
