// Exports that find, open and reset the scanner.
#include "api/library_state.h"
#include "tavrin_dll.h"

namespace {
auto& link() { return tavrin::api::state().link; }
} // namespace

extern "C" {

TAVRIN_API std::int32_t Init_Scanner(void* notify) {
    return tavrin::usb::init_scanner(link(), tavrin::api::monitor(), static_cast<const Tavrin_Device_Notify*>(notify));
}

TAVRIN_API std::int32_t Get_Scanner_Power_State(void) {
    return tavrin::usb::get_power_state(link(), tavrin::api::monitor());
}

TAVRIN_API std::int32_t Reset_Scanner(void) { return tavrin::usb::reset_scanner(link()); }

} // extern "C"
