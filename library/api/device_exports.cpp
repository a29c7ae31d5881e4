// Exports that find, open and reset the scanner.
#include "api/library_state.h"
#include "tavrin_dll.h"

namespace {
auto& root() { return tavrin::api::state(); }
using hold = std::lock_guard<std::mutex>;
} // namespace

extern "C" {

TAVRIN_API std::int32_t Init_Scanner(void* notify) {
    hold lock(tavrin::api::library_mutex());
    // The cast checks nothing: notify must really point to a Tavrin_Device_Notify, though the
    // void* accepts more.
    return tavrin::usb::init_scanner(root().link, root().monitor, static_cast<const Tavrin_Device_Notify*>(notify));
}

TAVRIN_API std::int32_t Get_Scanner_Power_State(void) {
    hold lock(tavrin::api::library_mutex());
    return tavrin::usb::get_power_state(root().link, root().monitor);
}

TAVRIN_API std::int32_t Reset_Scanner(void) {
    hold lock(tavrin::api::library_mutex());
    // Only the link is passed in; the command state, with its validation text and capture buffers,
    // is not part of this call.
    return tavrin::usb::reset_scanner(root().link);
}

} // extern "C"
