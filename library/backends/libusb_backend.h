// The backend for real scanners: libusb-1.0.
#pragma once

#include "usb/device_access.h"

#include <memory>

namespace tavrin::usb {

struct libusb_backend_options {
    // Watch for changes by comparing the device list every poll interval
    // instead of libusb's hotplug callbacks. Chosen by itself when the
    // platform has no hotplug; tests set it to cover that path.
    bool poll_for_changes = false;
};

// Creates the libusb context lazily, at the first device object or watch, so
// that loading the library opens nothing; the context is released when the
// backend and every object it gave out are gone. libusb's own logging is
// switched off. Never null.
std::shared_ptr<usb_backend> make_libusb_backend(libusb_backend_options options = {});

} // namespace tavrin::usb
