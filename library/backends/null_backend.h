// A backend with no USB stack behind it: no device object, no change watch,
// and pauses that return at once. Stands in wherever no backend was given.
#pragma once

#include "usb/device_access.h"

#include <memory>

namespace tavrin::usb {

usb_backend& null_backend();
// The same, as the owner the scanner link keeps; never null.
std::shared_ptr<usb_backend> shared_null_backend();

} // namespace tavrin::usb
