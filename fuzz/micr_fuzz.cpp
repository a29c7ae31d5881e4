// libFuzzer target for the MICR line parser: any bytes as a line, passed both
// as a separate buffer and in the record's own micr_text. Aborts when a
// record slot loses its terminating zero, the guard after the record is
// written, or the two ways of passing the line disagree.
#include "micr/micr_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char guard_byte = 0xA7;
constexpr std::size_t guard_size = 64;

struct guarded_record {
    MICR_Parsed record;
    unsigned char guard[guard_size];
};

void prepare(guarded_record& g) {
    std::memset(&g, 0x5A, sizeof g);
    std::memset(g.guard, guard_byte, guard_size);
    g.record.micr_status = tavrin::micr::good_read_status;
}

bool guard_intact(const guarded_record& g) {
    for (unsigned char b : g.guard) {
        if (b != guard_byte) {
            return false;
        }
    }
    return true;
}

bool slots_terminated(const MICR_Parsed& r) {
    for (const char* slot : {r.routing, r.account, r.check_number, r.bank, r.aux_onus, r.amount}) {
        if (std::memchr(slot, '\0', tavrin::micr::field_slot) == nullptr) {
            return false;
        }
    }
    return std::memchr(r.micr_text, '\0', tavrin::micr::line_slot) != nullptr;
}

tavrin::micr::parser_state parser;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The line ends at the first zero byte, as a C string would.
    auto line = std::make_unique<char[]>(size + 1);
    std::memcpy(line.get(), data, size);
    line[size] = '\0';

    guarded_record separate;
    prepare(separate);
    const guarded_record before = separate;
    const std::int32_t result = tavrin::micr::parse_micr(parser, line.get(), &separate.record);
    if (!guard_intact(separate) || (result != 0 && result != 1)) {
        __builtin_trap();
    }
    if (result == 0) {
        if (std::memcmp(&separate, &before, sizeof before) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (!slots_terminated(separate.record) || std::strcmp(separate.record.micr_text, line.get()) != 0) {
        __builtin_trap();
    }

    guarded_record aliased;
    prepare(aliased);
    std::strcpy(aliased.record.micr_text, line.get());
    if (tavrin::micr::parse_micr(parser, aliased.record.micr_text, &aliased.record) != 1 || !guard_intact(aliased) ||
        std::memcmp(&aliased.record, &separate.record, sizeof separate.record) != 0) {
        __builtin_trap();
    }
    return 0;
}
