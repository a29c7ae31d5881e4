// Exports whose answers are fixed: they need no scanner. Nothing here can
// throw (copies of constants), so they need none of export_guard.h.
#include "image/image_files.h"
#include "protocol/geometry.h"
#include "tavrin_dll.h"

#include <cstring>

namespace {
constexpr char dll_version[] = "1.18";

namespace geometry = tavrin::geometry;

// The fields whose meaning is not known hold fixed values all the same.
constexpr CapScanner capabilities{/*cap_1=*/tavrin::image::both_sides, // the most sides a format may ask for
                                  /*cap_2=*/0,
                                  /*cap_3=*/geometry::bits_per_pixel,
                                  /*x_dpi=*/geometry::dots_per_inch,
                                  /*y_dpi=*/geometry::dots_per_inch,
                                  /*sensor_pixels=*/geometry::sensor_pixels,
                                  /*cap_7=*/3500,
                                  /*cap_8=*/1,
                                  /*cap_9=*/1,
                                  /*cap_10=*/0,
                                  /*cap_11=*/0};

// fnTavrin_dll's fixed answer.
constexpr std::int32_t fixed_answer = 42;
} // namespace

extern "C" {

TAVRIN_API std::int32_t nTavrin_dll = 0;

TAVRIN_API std::int32_t Get_DLL_Version(char* text) {
    if (text == nullptr) return 0;
    std::memcpy(text, dll_version, sizeof dll_version);
    return 1;
}

TAVRIN_API std::int32_t Get_Scanner_Capabilities(CapScanner* caps) {
    if (caps != nullptr) *caps = capabilities;
    return 0;
}

TAVRIN_API std::int32_t Set_Scanner_Parameters(ScanParameters*) { return 0; }

TAVRIN_API std::int32_t fnTavrin_dll(void) { return fixed_answer; }

} // extern "C"

CTavrin_dll::CTavrin_dll() = default;

CTavrin_dll& CTavrin_dll::operator=(const CTavrin_dll&) { return *this; }
