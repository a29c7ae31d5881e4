#include "usb/channel.h"

#include "protocol/protocol.h"

namespace tavrin::usb {

namespace {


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
    const int sent = send_command(protocol::reset_command, reset_timeout_ms);
    drain_input();
    return sent;
}

} // namespace tavrin::usb
