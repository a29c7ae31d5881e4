// Start-up of the program: the boxes, the fields it fills from the scanner,
// and the end without a scanner. Each test runs in its own process on its
// own scenario (see CMakeLists.txt).
#include "dialog_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <array>

using namespace tavrin::testapp;

namespace {

const QList<recorded_box> online_boxes{info_box("Calling Init_Scanner", "VORTELANE"),
                                       info_box("Device Online", "VORTELANE")};

QString library_version() {
    std::array<char, 32> version{};
    return Get_DLL_Version(version.data()) == 1 ? QString::fromLatin1(version.data()) : QString();
}

// Counts the dialogs shown while it is installed.
class show_watch final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<CTestAppDlg*>(watched) != nullptr) ++shown;
        return false;
    }
    int shown = 0;
};

} // namespace

class startup_test : public QObject {
    Q_OBJECT

private slots:
    // The program as it starts: two boxes, then the dialog with every field
    // filled from the scanner. Closed by OK, it ends with status 0.
    void online_start_fills_the_fields() {
        box_recorder boxes;
        QMap<int, QString> seen;
        bool was_visible = false;
        bool buttons_enabled = true;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CTestAppDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            was_visible = dialog->isVisible();
            for (int number :
                 {1020, 1022, 1025, 1026, 1028, 1029, 1032, 1034, 1036, 1040, 1042, 1044, 1046, 1048, 1051, 1058})
                seen.insert(number, field(*dialog, number));
            for (int number : document_buttons)
                buttons_enabled = buttons_enabled && button(*dialog, number)->isEnabled();
            button(*dialog, 1)->click();
        });
        const int status = qobject_cast<CTestApp*>(qApp)->InitInstance({.boxes = &boxes});
        QCOMPARE(status, 0);
        QCOMPARE(boxes.boxes, online_boxes);
        QVERIFY(was_visible);
        QVERIFY(buttons_enabled);

        QCOMPARE(seen[1020], QStringLiteral("TAVRIN VIRTUAL 2401"));
        QCOMPARE(seen[1022], QStringLiteral("TAVRIN DESKTOP CHEQUE SCANNER"));
        QCOMPARE(seen[1025], QStringLiteral("FW 2.04"));
        QCOMPARE(seen[1026], QStringLiteral("E13B FONT 1.7"));
        // The string fields show the font version again; MANUFACTURER nothing.
        for (int number : {1028, 1032, 1034, 1036}) QCOMPARE(seen[number], QStringLiteral("E13B FONT 1.7"));
        QCOMPARE(seen[1029], QString());
        QCOMPARE(seen[1040], QStringLiteral("0012")); // 18, "%04x"
        QCOMPARE(seen[1042], QStringLiteral("-5"));
        QCOMPARE(seen[1044], QStringLiteral("7"));
        QCOMPARE(seen[1046], QStringLiteral("100"));
        QCOMPARE(seen[1048], QStringLiteral("200"));
        QCOMPARE(seen[1051], QStringLiteral("05"));
        QCOMPARE(seen[1058], library_version());
        QVERIFY(!seen[1058].isEmpty());
    }

    // Without a scanner: "Calling Init_Scanner", "Device Offline", and the
    // program ends with status 0; the dialog is never shown.
    void offline_start_ends_without_the_dialog() {
        box_recorder boxes;
        show_watch watch;
        qApp->installEventFilter(&watch);
        // Should the dialog run after all, this closes it so the test fails instead of hanging.
        QTimer::singleShot(0, [] {
            if (auto* w = QApplication::activeModalWidget()) w->close();
        });
        const int status = qobject_cast<CTestApp*>(qApp)->InitInstance({.boxes = &boxes});
        qApp->removeEventFilter(&watch);
        QCOMPARE(status, 0);
        QCOMPARE(boxes.boxes, (QList<recorded_box>{info_box("Calling Init_Scanner", "VORTELANE"),
                                                   info_box("Device Offline", "VORTELANE")}));
        QCOMPARE(watch.shown, 0);
    }

    // Counters past four hex digits and past 31 bits, a status byte with
    // its top bit set, and an answer with no text.
    void wide_values_and_an_empty_answer() {
        box_recorder boxes;
        CTestAppDlg dialog({.boxes = &boxes});
        QCOMPARE(dialog.OnInitDialog(), start_up::show_dialog);
        QCOMPARE(boxes.boxes, online_boxes);
        QCOMPARE(field(dialog, 1020), QStringLiteral("TAVRIN VIRTUAL 1201"));
        QCOMPARE(field(dialog, 1022), QString());
        QCOMPARE(field(dialog, 1040), QStringLiteral("10000")); // 65536
        QCOMPARE(field(dialog, 1042), QStringLiteral("2147483647"));
        QCOMPARE(field(dialog, 1051), QStringLiteral("ffffff85")); // 0x85, reported as -123
        dialog.OnGetStatus();
        QCOMPARE(field(dialog, 1051), QStringLiteral("ffffff85"));
    }

    // The scanner is unplugged while "Device Online" is open: the device
    // change's box opens over it, and the queries after it fail, the model
    // query with its own box.
    void unplugged_during_the_online_box() {
        box_recorder boxes;
        QPointer<CTestAppDlg> dialog = new CTestAppDlg({.boxes = &boxes});
        boxes.on_show = [&](const recorded_box& b) {
            if (b.text != QStringLiteral("Device Online") || b.caption != QStringLiteral("VORTELANE")) return;
            QVERIFY(set_scanner_attached(false));
            dialog->OnDeviceChange();
        };
        QCOMPARE(dialog->OnInitDialog(), start_up::show_dialog);
        QVERIFY(set_scanner_attached(true));
        QCOMPARE(boxes.boxes, (QList<recorded_box>{info_box("Calling Init_Scanner", "VORTELANE"),
                                                   info_box("Device Online", "VORTELANE"),
                                                   info_box("Device Offline", "WM_DEVICECHANGE"),
                                                   info_box("Get_Scanner_Info bad - model", "VORTELANE")}));
        for (int number : {1020, 1022, 1025, 1026, 1028, 1032, 1034, 1036, 1040, 1042, 1044, 1046, 1048, 1051})
            QCOMPARE(field(*dialog, number), QString());
        QCOMPARE(field(*dialog, 1058), library_version()); // asks no scanner
        delete dialog;
    }
};

TESTAPP_TEST_MAIN(startup_test)
#include "startup_test.moc"
