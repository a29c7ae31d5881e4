#include "usb/channel.h"

#include "protocol/protocol.h"

namespace tavrin::usb {

int channel::reset() const {
    const int sent = send_command(protocol::reset_command, reset_timeout_ms);
    drain_input();
    return sent;
}

} // namespace tavrin::usb
