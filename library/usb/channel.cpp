#include "usb/channel.h"

#include <array>

namespace tavrin::usb {

namespace {

constexpr std::array<std::uint8_t, 3> reset_command{0x18, 0x00, 0x00};

class no_backend final : public usb_backend {
public:
    std::unique_ptr<device_object> create(interface_class) override { return nullptr; }
    void pause(int) override {}
    std::unique_ptr<change_watch> watch_changes() override { return nullptr; }
};

} // namespace

std::shared_ptr<usb_backend> shared_null_backend() {
    // Never destroyed: a channel may still point at it while statics go.
    static auto* const backend = new std::shared_ptr<usb_backend>(std::make_shared<no_backend>());
    return *backend;
}

usb_backend& null_backend() { return *shared_null_backend(); }

channel::channel() : backend_(&null_backend()) {}

int channel::reset() const {
    const int sent = send_command(reset_command, reset_timeout_ms);
    drain_input();
    return sent;
}

} // namespace tavrin::usb
