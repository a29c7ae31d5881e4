// Device changes: the power state's answers, the buttons they switch and
// the boxes they show, first through the handler, then through the
// library's own notices. Each test runs in its own process with its own copy
// of the scenario, which it rewrites to unplug and plug the scanner.
#include "dialog_fixture.h"

#include "device_notice.h"

#include <QCoreApplication>

#include <thread>

using namespace tavrin::testapp;

namespace {

void verify_document_buttons(const CTestAppDlg& d, bool enabled) {
    for (int number : document_buttons) QCOMPARE(button(d, number)->isEnabled(), enabled);
    for (int number : always_enabled) QVERIFY(button(d, number)->isEnabled());
}

const recorded_box online_change = info_box("Device Online", "WM_DEVICECHANGE");
const recorded_box offline_change = info_box("Device Offline", "WM_DEVICECHANGE");

} // namespace

class device_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(set_scanner_attached(true)); }
    void cleanupTestCase() { QVERIFY(set_scanner_attached(true)); }

    // The sequence of the handler's cases: the first check after start
    // counts as coming online, an unchanged state shows nothing, going
    // offline disables the seven document buttons, coming back enables them.
    void device_change_sequence() {
        box_recorder boxes;
        viewer_recorder viewer;
        CTestAppDlg d({.boxes = &boxes, .viewer = &viewer});
        QCOMPARE(d.OnInitDialog(), start_up::show_dialog);
        boxes.boxes.clear();
        QCOMPARE(field(d, 1051), QStringLiteral("05"));

        d.OnDeviceChange();
        QCOMPARE(boxes.boxes, QList<recorded_box>{online_change});
        verify_document_buttons(d, true);

        d.OnDeviceChange(); // nothing changed
        QCOMPARE(boxes.boxes, QList<recorded_box>{online_change});
        verify_document_buttons(d, true);

        QVERIFY(set_scanner_attached(false));
        d.OnDeviceChange();
        QCOMPARE(boxes.boxes, (QList<recorded_box>{online_change, offline_change}));
        verify_document_buttons(d, false);
        d.OnDeviceChange(); // still offline
        QCOMPARE(boxes.boxes.size(), 2);

        // A disabled button does nothing; the picture buttons still work.
        button(d, 1054)->click();
        button(d, 1061)->click();
        QCOMPARE(boxes.boxes.size(), 2);
        button(d, 1056)->click();
        QCOMPARE(viewer.opened.size(), 1);
        // GET STATUS failing keeps the earlier text; a failed reset says so.
        d.OnGetStatus();
        QCOMPARE(field(d, 1051), QStringLiteral("05"));
        boxes.boxes.clear();
        d.OnReset();
        QCOMPARE(boxes.boxes, QList<recorded_box>{plain_box("reset command failed", "SCANNER RESET ERROR")});
        boxes.boxes.clear();

        QVERIFY(set_scanner_attached(true));
        d.OnDeviceChange();
        QCOMPARE(boxes.boxes, QList<recorded_box>{online_change});
        verify_document_buttons(d, true);
        button(d, 1019)->click();
        QCOMPARE(boxes.boxes.last(), plain_box("reset command ok", "SCANNER RESET"));
    }

    // Unplugging and plugging the scenario's scanner reaches the dialog as
    // the library's notice, handled on the GUI thread.
    void notices_reach_the_dialog() {
        box_recorder boxes;
        CTestAppDlg d({.boxes = &boxes});
        QCOMPARE(d.OnInitDialog(), start_up::show_dialog);
        boxes.boxes.clear();

        QVERIFY(set_scanner_attached(false));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
        QCOMPARE(boxes.boxes.first(), offline_change);
        verify_document_buttons(d, false);

        QVERIFY(set_scanner_attached(true));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 2, 10000);
        QCOMPARE(boxes.boxes.last(), online_change);
        verify_document_buttons(d, true);
    }

    // The relay on its own: a notice from another thread becomes one event
    // for the current target, and none once the target has withdrawn.
    void relay_posts_only_to_its_target() {
        struct counter final : QObject {
            bool event(QEvent* e) override {
                if (e->type() == device_change_event_type()) ++notices;
                return QObject::event(e);
            }
            int notices = 0;
        };
        counter first, second;
        auto& relay = device_notice_relay::instance();
        const Tavrin_Device_Notify* record = relay.record();
        const auto notify_from_another_thread = [record] {
            std::thread([record] { record->device_changed(record->context); }).join();
            QCoreApplication::processEvents();
        };
        relay.set_target(&first);
        notify_from_another_thread();
        QCOMPARE(first.notices, 1);
        relay.withdraw(&second); // not the target: changes nothing
        notify_from_another_thread();
        QCOMPARE(first.notices, 2);
        relay.set_target(&second);
        notify_from_another_thread();
        QCOMPARE(first.notices, 2);
        QCOMPARE(second.notices, 1);
        relay.withdraw(&second);
        notify_from_another_thread();
        QCOMPARE(second.notices, 1);
    }
};

TESTAPP_TEST_MAIN(device_test)
#include "device_test.moc"
