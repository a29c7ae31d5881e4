// Device-change notices from the library to the dialog. The library calls
// the notice record from its own monitor thread, where nothing but handing
// the notice on is allowed (no library call, no widget): the relay posts an
// event to the dialog, which handles it on the GUI thread.
#pragma once

#include "tavrin_dll.h"

#include <QEvent>

#include <mutex>

class QObject;

namespace tavrin::testapp {

// The event type the dialog receives for a device change.
QEvent::Type device_change_event_type();

class device_notice_relay {
public:
    // The one relay of the process. It is never destroyed: the library may
    // call its record until the library unloads, which is after the
    // program's own static objects are gone.
    static device_notice_relay& instance();

    // The record to give Init_Scanner.
    Tavrin_Device_Notify* record() { return &record_; }

    // Notices go to `target` from now on (null: dropped).
    void set_target(QObject* target);
    // Stops notices to `target` if it is the current one; once this returns,
    // no event for it is posted any more.
    void withdraw(QObject* target);

private:
    device_notice_relay();
    static void device_changed(void* context);

    std::mutex mutex_; // guards target_ against the monitor thread
    QObject* target_ = nullptr;
    Tavrin_Device_Notify record_{};
};

} // namespace tavrin::testapp
