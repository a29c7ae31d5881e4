// Exports whose answers are fixed: they need no scanner.
#include "tavrin_dll.h"

#include <cstring>

namespace {
constexpr char dll_version[] = "1.18";

constexpr CapScanner capabilities{
    /*cap_1=*/2,    /*cap_2=*/0, /*cap_3=*/1, /*x_dpi=*/200, /*y_dpi=*/200, /*sensor_pixels=*/832,
    /*cap_7=*/3500, /*cap_8=*/1, /*cap_9=*/1, /*cap_10=*/0,  /*cap_11=*/0};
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

TAVRIN_API std::int32_t fnTavrin_dll(void) { return 42; }

} // extern "C"

CTavrin_dll::CTavrin_dll() = default;

CTavrin_dll& CTavrin_dll::operator=(const CTavrin_dll&) { return *this; }
