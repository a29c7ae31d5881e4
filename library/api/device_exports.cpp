// Exports that find, open and reset the scanner.
#include "api/export_guard.h"
#include "api/library_state.h"
#include "tavrin_dll.h"

namespace {
auto& root() { return tavrin::api::state(); }

// After a throw part-way through an open, nothing of it stays: no device
// object, no registration, no channel to a scanner that was never checked.
void close_after_failure() noexcept {
    try {
        tavrin::usb::close_scanner(root().link);
    } catch (...) {
        tavrin::diagnostics::report("api", "closing the scanner after a failure failed as well");
    }
}
} // namespace

extern "C" {

TAVRIN_API std::int32_t Init_Scanner(void* notify) {
    return tavrin::api::locked_guarded(
        "Init_Scanner", 0,
        [&] {
            return tavrin::usb::init_scanner(tavrin::api::scanner_link(), root().monitor,
                                             static_cast<const Tavrin_Device_Notify*>(notify));
        },
        [] {
            close_after_failure();
            return 0;
        });
}

TAVRIN_API std::int32_t Get_Scanner_Power_State(void) {
    return tavrin::api::locked_guarded(
        "Get_Scanner_Power_State", TAVRIN_POWER_NO_CHANGE,
        [] { return tavrin::usb::get_power_state(tavrin::api::scanner_link(), root().monitor); },
        [] {
            // The scanner could not be opened: offline, as for any failed open.
            close_after_failure();
            return tavrin::usb::note_power_state(root().link, false);
        });
}

TAVRIN_API std::int32_t Reset_Scanner(void) {
    return tavrin::api::locked_guarded("Reset_Scanner", 0, [] { return tavrin::usb::reset_scanner(root().link); });
}

} // extern "C"
