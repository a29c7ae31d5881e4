// MICR line parser: splits a cheque's MICR line into its fields.
#pragma once

#include "tavrin_dll.h"

namespace tavrin::micr {

// Working state of one parse; cleared at every call.
struct parser_state {
    // filled in with the parser
    int unused = 0;
};

// Parse_MICR's behaviour; the export only hands the library's state in.
std::int32_t parse_micr(parser_state& state, const char* micr_line, MICR_Parsed* parsed);

} // namespace tavrin::micr
