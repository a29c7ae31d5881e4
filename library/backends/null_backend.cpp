#include "backends/null_backend.h"

#include <new>

namespace tavrin::usb {

namespace {

class no_backend final : public usb_backend {
public:
    std::unique_ptr<device_object> create(interface_class) override { return nullptr; }
    void pause(int) override {}
    std::unique_ptr<change_watch> watch_changes() override { return nullptr; }
};

} // namespace

usb_backend& null_backend() {
    // Built once in static storage and never destroyed, so a link can use it
    // up to the end, and nothing is left on the heap when the library is
    // unloaded.
    alignas(no_backend) static unsigned char storage[sizeof(no_backend)];
    static no_backend* const instance = new (storage) no_backend();
    return *instance;
}

// Aliases an empty owner: no control block, nothing to free.
std::shared_ptr<usb_backend> shared_null_backend() { return {std::shared_ptr<usb_backend>(), &null_backend()}; }

} // namespace tavrin::usb
