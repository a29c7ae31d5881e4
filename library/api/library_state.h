// The library's process-wide state: everything it remembers between calls,
// in one table, from load to unload. Fixed buffers; nothing is allocated per
// document.
//
// Every export that reads or writes the table holds library_mutex() for the
// whole call, so calls from several threads run one at a time. Exports never
// call each other, so the mutex need not be recursive. The notice monitor's
// thread never takes it: a device_changed callback runs without it.
#pragma once

#include "commands/command_state.h"
#include "image/image_state.h"
#include "usb/device_access.h"
#include "usb/discovery.h"
#include "usb/notice_monitor.h"

#include <memory>
#include <mutex>
#include <string>

namespace tavrin::api {

struct library_state {
    // First, so it outlives the notice registration that link holds.
    usb::notice_monitor monitor;
    usb::scanner_link link;
    // Whether link.backend is the one this load uses: chosen by the first
    // export that looks for a scanner (scanner_link), or installed.
    bool backend_chosen = false;
    commands::command_state commands;
    image::image_state image;
};

// The table. Valid between load and unload.
library_state& state();
// The table's link, its backend chosen first if no export has needed one
// yet: the exports that open or look for a scanner take it from here, so
// that TAVRIN_VIRTUAL_SCANNER is read then and not at load (a program may
// set it in main, and a program that never looks for a scanner never
// builds one). Under library_mutex().
usb::scanner_link& scanner_link();
// Held by each export over its whole use of the table.
std::mutex& library_mutex();

// What loading and unloading the library do; run by the library's
// constructor and destructor. Tests call reload() to start from a fresh
// load, after changing the environment or the backend.
void load();
void unload();
void reload();

// Puts `backend` in place of the one chosen from the environment, or of
// the choice still to come (closing any open scanner first). For tests.
void install_backend(std::shared_ptr<usb::usb_backend> backend);

// The backend that scanner_link() picks: the virtual scanner when
// TAVRIN_VIRTUAL_SCANNER is set, libusb otherwise.
std::shared_ptr<usb::usb_backend> backend_from_environment();

// The virtual scanner that a TAVRIN_VIRTUAL_SCANNER value names ("builtin",
// or a scenario file), on the time it asks for; tests may ask for simulated
// time instead.
std::shared_ptr<usb::usb_backend> virtual_backend(const std::string& choice, bool force_simulated_time = false);

} // namespace tavrin::api
