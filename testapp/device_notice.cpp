#include "device_notice.h"

#include <QCoreApplication>
#include <QObject>

namespace tavrin::testapp {

QEvent::Type device_change_event_type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

device_notice_relay& device_notice_relay::instance() {
    static device_notice_relay* relay = new device_notice_relay(); // deliberately never freed, see header
    return *relay;
}

device_notice_relay::device_notice_relay() : record_{&device_notice_relay::device_changed, this} {
    device_change_event_type(); // registered here, not first on the monitor thread
}

void device_notice_relay::set_target(QObject* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

void device_notice_relay::withdraw(QObject* target) {
    std::lock_guard lock(mutex_);
    if (target_ == target) target_ = nullptr;
}

void device_notice_relay::device_changed(void* context) {
    auto* relay = static_cast<device_notice_relay*>(context);
    std::lock_guard lock(relay->mutex_);
    // postEvent is safe from any thread; the lock keeps the target alive
    // for the call, and its destruction drops events still queued for it.
    if (relay->target_ != nullptr) QCoreApplication::postEvent(relay->target_, new QEvent(device_change_event_type()));
}

} // namespace tavrin::testapp
