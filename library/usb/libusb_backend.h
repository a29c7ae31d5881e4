// The backend for real scanners: libusb-1.0.
#pragma once

#include "usb/device_access.h"

#include <memory>

namespace tavrin::usb {

// Creates the libusb context lazily, at the first device object or watch, so
// that loading the library opens nothing. Never null.
std::shared_ptr<usb_backend> make_libusb_backend();

} // namespace tavrin::usb
