// The C interface: every call checks its pointers, catches whatever the C++
// inside throws and answers with the function's failure result.
#include "tavrin_checks.h"

#include "check_limits.h"
#include "routing.h"
#include "side_analysis.h"
#include "tiff_conformance.h"
#include "tiff_io.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

struct Tavrin_Limits {
    tavrin::checks::limits l;
};
struct Tavrin_Image {
    tavrin::checks::image img;
};

namespace {

using namespace tavrin::checks;

constexpr const char* test_names[TAVRIN_TEST_COUNT] = {"undersize",
                                                       "oversize",
                                                       "too_light",
                                                       "too_dark",
                                                       "streaks",
                                                       "skew",
                                                       "piggyback",
                                                       "framing",
                                                       "spot_noise",
                                                       "front_rear_mismatch",
                                                       "below_min_compressed",
                                                       "above_max_compressed",
                                                       "folded_corners"};
static_assert(TAVRIN_TEST_COUNT == test_count);

void put_message(char* out, std::size_t size, const std::string& text) {
    if (out == nullptr || size == 0) return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool valid(const Tavrin_Side* s) {
    return s != nullptr && s->rows != nullptr && s->width > 0 && s->height > 0 &&
           s->row_bytes >= (static_cast<std::int64_t>(s->width) + 7) / 8 && s->x_dpi > 0 && s->y_dpi > 0;
}

bitonal view(const Tavrin_Side& s) {
    return {s.rows, s.width, s.height, static_cast<std::size_t>(s.row_bytes), s.x_dpi, s.y_dpi};
}

void copy_out(const side_results& r, Tavrin_Side_Checks* out) {
    for (int i = 0; i < TAVRIN_TEST_COUNT; ++i) {
        const auto& t = r.tests[static_cast<std::size_t>(i)];
        out->tests[i] = {t.result, t.axis, t.value, t.limit};
    }
    out->width_inches = r.width_inches;
    out->height_inches = r.height_inches;
    out->dark_background = r.dark_background ? 1 : 0;
}

// The record's code for a group of tests: 1 when any failed, 2 when any
// was run and none failed, 0 when none was run.
char field_code(const Tavrin_Side_Checks* c, std::initializer_list<int> tests) {
    bool run = false;
    for (int t : tests) {
        if (c->tests[t].result == TAVRIN_RESULT_FAIL) return '1';
        run = run || c->tests[t].result == TAVRIN_RESULT_PASS;
    }
    return run ? '2' : '0';
}

} // namespace

extern "C" {

const char* Tavrin_Checks_Version(void) { return TAVRIN_CHECKS_VERSION_TEXT; }

const char* Tavrin_Test_Name(int32_t test) {
    return test >= 0 && test < TAVRIN_TEST_COUNT ? test_names[test] : nullptr;
}

const char* Tavrin_Result_Name(int32_t result) {
    switch (result) {
    case TAVRIN_RESULT_NOT_TESTED: return "not_tested";
    case TAVRIN_RESULT_PASS: return "pass";
    case TAVRIN_RESULT_FAIL: return "fail";
    default: return nullptr;
    }
}

Tavrin_Limits* Tavrin_Limits_New(void) { return new (std::nothrow) Tavrin_Limits{}; }

void Tavrin_Limits_Free(Tavrin_Limits* limits) { delete limits; }

int32_t Tavrin_Limits_Parse(Tavrin_Limits* limits, const char* json, char* message, size_t message_size) {
    if (limits == nullptr || json == nullptr) return 0;
    try {
        std::string why;
        if (parse_limits(json, limits->l, why)) return 1;
        put_message(message, message_size, why);
    } catch (...) {
        put_message(message, message_size, "out of memory");
    }
    return 0;
}

int32_t Tavrin_Limits_Load(Tavrin_Limits* limits, const char* path, char* message, size_t message_size) {
    if (limits == nullptr || path == nullptr) return 0;
    try {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        if (!in || !(text << in.rdbuf())) {
            put_message(message, message_size, std::string(path) + ": cannot be read: " + std::strerror(errno));
            return 0;
        }
        std::string why;
        if (parse_limits(text.str(), limits->l, why)) return 1;
        put_message(message, message_size, std::string(path) + ": " + why);
    } catch (...) {
        put_message(message, message_size, "out of memory");
    }
    return 0;
}

int32_t Tavrin_Limits_Json(const Tavrin_Limits* limits, char* out, size_t size) {
    if (limits == nullptr) return -1;
    try {
        const std::string text = limits_json(limits->l);
        put_message(out, size, text);
        return static_cast<int32_t>(text.size());
    } catch (...) {
        return -1;
    }
}

int32_t Tavrin_Limits_Duplicate_Distance(const Tavrin_Limits* limits) {
    return limits == nullptr ? -1 : limits->l.duplicate_distance;
}

int32_t Tavrin_Check_Side(const Tavrin_Limits* limits, int32_t which, const Tavrin_Side* side,
                          Tavrin_Side_Checks* out) {
    if (limits == nullptr || out == nullptr || !valid(side) ||
        (which != TAVRIN_CHECK_FRONT && which != TAVRIN_CHECK_BACK))
        return 0;
    try {
        copy_out(check_side(limits->l, which, view(*side), side->g4_bytes), out);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t Tavrin_Check_Item(const Tavrin_Limits* limits, const Tavrin_Side* front, const Tavrin_Side* back,
                          Tavrin_Side_Checks* front_out, Tavrin_Side_Checks* back_out) {
    if (limits == nullptr || front_out == nullptr || !valid(front) || (back != nullptr && !valid(back)) ||
        (back != nullptr && back_out == nullptr))
        return 0;
    try {
        side_results f = check_side(limits->l, TAVRIN_CHECK_FRONT, view(*front), front->g4_bytes);
        if (back != nullptr) {
            side_results b = check_side(limits->l, TAVRIN_CHECK_BACK, view(*back), back->g4_bytes);
            check_mismatch(limits->l, f, b);
            copy_out(b, back_out);
        }
        copy_out(f, front_out);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t Tavrin_Checks_Failed(const Tavrin_Side_Checks* checks) {
    if (checks == nullptr) return 0;
    for (const auto& t : checks->tests)
        if (t.result == TAVRIN_RESULT_FAIL) return 1;
    return 0;
}

int32_t Tavrin_Record54_From_Checks(const Tavrin_Side_Checks* c, Tavrin_Record54* out) {
    if (c == nullptr || out == nullptr) return 0;
    out->partial_image = field_code(
        c, {TAVRIN_TEST_UNDERSIZE, TAVRIN_TEST_FRAMING, TAVRIN_TEST_FOLDED_CORNERS, TAVRIN_TEST_FRONT_REAR_MISMATCH});
    out->skew = field_code(c, {TAVRIN_TEST_SKEW});
    out->piggyback = field_code(c, {TAVRIN_TEST_PIGGYBACK, TAVRIN_TEST_OVERSIZE});
    out->too_light_or_dark = field_code(c, {TAVRIN_TEST_TOO_LIGHT, TAVRIN_TEST_TOO_DARK});
    out->streaks = field_code(c, {TAVRIN_TEST_STREAKS});
    out->below_min_size = field_code(c, {TAVRIN_TEST_BELOW_MIN_COMPRESSED});
    out->above_max_size = field_code(c, {TAVRIN_TEST_ABOVE_MAX_COMPRESSED});
    const char fields[] = {out->partial_image, out->skew,           out->piggyback,     out->too_light_or_dark,
                           out->streaks,       out->below_min_size, out->above_max_size};
    const bool any_run = std::any_of(std::begin(fields), std::end(fields), [](char f) { return f != '0'; });
    const bool any_found = std::any_of(std::begin(fields), std::end(fields), [](char f) { return f == '1'; });
    out->global_quality = !any_run ? '0' : any_found ? '1' : '2';
    out->global_usability = '0';
    out->bank_specific = field_code(c, {TAVRIN_TEST_SPOT_NOISE});
    constexpr std::size_t user_field = sizeof out->user_field - 1;
    std::memset(out->user_field, ' ', user_field);
    out->user_field[user_field] = '\0';
    if (out->bank_specific == '1') std::memcpy(out->user_field, "SPOT NOISE", std::strlen("SPOT NOISE"));
    return 1;
}

Tavrin_Image* Tavrin_Image_Read(const char* path, char* message, size_t message_size) {
    if (path == nullptr) return nullptr;
    try {
        std::string why;
        auto img = read_tiff(path, why);
        if (!img) {
            put_message(message, message_size, std::string(path) + ": " + why);
            return nullptr;
        }
        return new Tavrin_Image{std::move(*img)};
    } catch (...) {
        put_message(message, message_size, std::string(path) + ": out of memory");
        return nullptr;
    }
}

void Tavrin_Image_Free(Tavrin_Image* image) { delete image; }

int32_t Tavrin_Image_Side(const Tavrin_Image* image, Tavrin_Side* side) {
    if (image == nullptr || side == nullptr) return 0;
    const auto& i = image->img;
    *side = {i.rows.data(), i.width, i.height, static_cast<int32_t>(i.row_bytes), i.x_dpi, i.y_dpi, i.g4_bytes};
    return 1;
}

int32_t Tavrin_Tiff_Conformance(const uint8_t* bytes, size_t size, Tavrin_Tiff_Finding* findings, int32_t room) {
    if (bytes == nullptr && size > 0) return -1;
    if (findings == nullptr && room > 0) return -1;
    try {
        const auto found = tiff_conformance({bytes, size});
        for (std::size_t i = 0; i < found.size() && static_cast<int32_t>(i) < room; ++i) {
            findings[i].problem = found[i].problem;
            findings[i].tag = found[i].tag;
            findings[i].offset = found[i].offset;
            put_message(findings[i].text, sizeof findings[i].text, found[i].text);
        }
        return static_cast<int32_t>(found.size());
    } catch (...) {
        return -1;
    }
}

int32_t Tavrin_Routing_Check(const char* routing, Tavrin_Routing_Verdict* out) {
    if (routing == nullptr || out == nullptr) return -1;
    const routing_verdict v = judge_routing(routing);
    out->check_digit = v.check == routing_verdict::digit::valid     ? TAVRIN_ROUTING_VALID
                       : v.check == routing_verdict::digit::invalid ? TAVRIN_ROUTING_INVALID
                                                                    : TAVRIN_ROUTING_NOT_CHECKED;
    out->expected_digit = v.expected;
    out->prefix = v.prefix;
    out->prefix_assigned = v.assigned ? 1 : 0;
    put_message(out->prefix_use, sizeof out->prefix_use, v.use);
    return v.check == routing_verdict::digit::valid && v.assigned ? 1 : 0;
}

int32_t Tavrin_Duplicate_Key(const char* routing, const char* account, const char* serial, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (routing == nullptr || account == nullptr || serial == nullptr) return 0;
    auto squeeze = [](const char* s) {
        std::string t;
        for (; *s; ++s)
            if (*s != ' ') t += *s;
        return t;
    };
    const std::string r = squeeze(routing);
    const std::string a = squeeze(account);
    std::string n = squeeze(serial);
    n.erase(0, std::min(n.find_first_not_of('0'), n.size() - 1));
    if (r.empty() || a.empty() || n.empty()) return 0;
    const std::string key = r + "/" + a + "/" + n;
    if (key.size() >= size) return 0;
    put_message(out, size, key);
    return 1;
}

int32_t Tavrin_Fingerprint_Side(const Tavrin_Side* side, Tavrin_Fingerprint* out) {
    if (!valid(side) || out == nullptr) return 0;
    const auto bits = fingerprint(view(*side));
    std::memcpy(out->bits, bits.data(), sizeof out->bits);
    return 1;
}

int32_t Tavrin_Fingerprint_Distance(const Tavrin_Fingerprint* a, const Tavrin_Fingerprint* b) {
    if (a == nullptr || b == nullptr) return -1;
    int32_t d = 0;
    for (std::size_t i = 0; i < sizeof a->bits; ++i) d += std::popcount(static_cast<unsigned>(a->bits[i] ^ b->bits[i]));
    return d;
}

int32_t Tavrin_Fingerprint_Text(const Tavrin_Fingerprint* fingerprint, char* out, size_t size) {
    if (fingerprint == nullptr || out == nullptr || size < TAVRIN_FINGERPRINT_TEXT) return 0;
    constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof fingerprint->bits; ++i) {
        out[2 * i] = hex[fingerprint->bits[i] >> 4];
        out[2 * i + 1] = hex[fingerprint->bits[i] & 0xF];
    }
    out[TAVRIN_FINGERPRINT_TEXT - 1] = '\0';
    return 1;
}

int32_t Tavrin_Fingerprint_Parse(const char* text, Tavrin_Fingerprint* out) {
    if (text == nullptr || out == nullptr) return 0;
    if (std::strlen(text) != TAVRIN_FINGERPRINT_TEXT - 1) return 0;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Tavrin_Fingerprint f{};
    for (std::size_t i = 0; i < sizeof f.bits; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return 0;
        f.bits[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *out = f;
    return 1;
}

} // extern "C"
