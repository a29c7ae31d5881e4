// Exports that find, open and reset the scanner.
#include "api/library_state.h"
#include "tavrin_dll.h"

namespace {
auto& link() { return tavrin::api::state().link; }
using hold = std::lock_guard<std::mutex>;
} // namespace

extern "C" {

TAVRIN_API std::int32_t Init_Scanner(void* notify) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::usb::init_scanner(link(), tavrin::api::monitor(), static_cast<const Tavrin_Device_Notify*>(notify));
}

TAVRIN_API std::int32_t Get_Scanner_Power_State(void) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::usb::get_power_state(link(), tavrin::api::monitor());
}

TAVRIN_API std::int32_t Reset_Scanner(void) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::usb::reset_scanner(link());
}

} // extern "C"
