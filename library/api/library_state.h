// The library's process-wide state: everything it remembers between calls,
// in one table, from load to unload. Fixed buffers; nothing is allocated per
// document.
#pragma once

#include "commands/command_state.h"
#include "image/image_state.h"
#include "micr/micr_parser.h"
#include "usb/device_access.h"
#include "usb/discovery.h"
#include "usb/notice_monitor.h"

#include <memory>

namespace tavrin::api {

struct library_state {
    usb::scanner_link link;
    commands::command_state commands;
    image::image_state image;
    micr::parser_state micr;
};

// The table. Valid between load and unload.
library_state& state();
usb::notice_monitor& monitor();

// What loading and unloading the library do; run by the library's
// constructor and destructor. Tests call reload() to start from a fresh
// load, after changing the environment or the backend.
void load();
void unload();
void reload();

// Puts `backend` in place of the one chosen at load (closing any open
// scanner first). For tests.
void install_backend(std::shared_ptr<usb::usb_backend> backend);

// The backend that load() picks: the virtual scanner when
// TAVRIN_VIRTUAL_SCANNER is set, libusb otherwise.
std::shared_ptr<usb::usb_backend> backend_from_environment();

} // namespace tavrin::api
