// The dialog as its template gives it: places and sizes from the dialog
// units and the font's own metrics, the names tools and screen readers use,
// and the pictures. No scanner is needed.
#include "dialog_fixture.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QColorSpace>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QStyle>

using namespace tavrin::testapp;

Q_DECLARE_METATYPE(tavrin::testapp::box_icon)

namespace {

// The base units worked out here from the font, independently of the dialog.
struct units {
    int x;
    int y;
};

units measure(const QFont& font) {
    const QFontMetrics m(font);
    const int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, m.height()};
}

// Rounded as the framework's MulDiv does for positive numbers.
int scaled(int value, int base, int divisor) { return (value * base + divisor / 2) / divisor; }

QRect expected(units u, int x, int y, int w, int h) {
    return {scaled(x, u.x, 4), scaled(y, u.y, 8), scaled(w, u.x, 4), scaled(h, u.y, 8)};
}

} // namespace

class layout_test : public QObject {
    Q_OBJECT

private slots:
    void the_font_is_the_dialog_font() {
        CTestAppDlg dialog;
        const QFontInfo info(dialog.font());
        QCOMPARE(info.family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(dialog.font().pointSize(), 8);
        const units u = measure(dialog.font());
        // An 8-point font on any screen: a few pixels wide, a dozen or so high.
        QVERIFY2(u.x >= 3 && u.x <= 20 && u.y >= 8 && u.y <= 40,
                 qPrintable(QStringLiteral("%1 x %2").arg(u.x).arg(u.y)));
    }

    void controls_sit_where_the_template_puts_them_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QRect>("dialog_units");
        QTest::newRow("OK") << 1 << QRect(583, 7, 50, 14);
        QTest::newRow("SCAN/MICR") << 1054 << QRect(461, 68, 52, 17);
        QTest::newRow("SCAN/MICR/PRINT") << 1055 << QRect(462, 44, 72, 17);
        QTest::newRow("GET STATUS") << 1061 << QRect(523, 239, 57, 20);
        QTest::newRow("MICR field") << 1002 << QRect(39, 121, 164, 13);
        QTest::newRow("ROUTING # label") << 1013 << QRect(15, 165, 44, 10);
        QTest::newRow("DLL Version field") << 1058 << QRect(199, 26, 46, 12);
        QTest::newRow("scanner statistics") << 1050 << QRect(472, 106, 161, 166);
        QTest::newRow("front picture") << 1056 << QRect(7, 284, 296, 114);
        QTest::newRow("back picture") << 1057 << QRect(337, 285, 296, 113);
    }

    void controls_sit_where_the_template_puts_them() {
        QFETCH(int, number);
        QFETCH(QRect, dialog_units);
        CTestAppDlg dialog;
        const units u = measure(dialog.font());
        QWidget* w = dialog.control(number);
        QVERIFY(w != nullptr);
        QCOMPARE(w->geometry(),
                 expected(u, dialog_units.x(), dialog_units.y(), dialog_units.width(), dialog_units.height()));
    }

    void the_dialog_is_640_by_419_units_and_centred() {
        CTestAppDlg dialog;
        const units u = measure(dialog.font());
        QCOMPARE(dialog.size(), QSize(scaled(640, u.x, 4), scaled(419, u.y, 8)));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("tavrin_dll_test_app"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect screen = dialog.screen()->availableGeometry();
        QVERIFY(qAbs(dialog.frameGeometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(dialog.frameGeometry().center().y() - screen.center().y()) <= 2);
    }

    void fields_are_named_by_their_labels_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("label");
        QTest::addColumn<QString>("name");
        const struct {
            int field;
            int label;
            const char* name;
        } rows[] = {
            {1002, 1014, "MICR"},           {1006, 1009, "BANK"},
            {1012, 1013, "ROUTING #"},      {1007, 1010, "ACCT"},
            {1015, 1016, "AMOUNT"},         {1008, 1011, "CHECK #"},
            {1017, 1018, "AUX ONUS"},       {1020, 1021, "MODEL"},
            {1022, 1023, "MODEL NAME"},     {1025, 1024, "FIRMWARE VERSION"},
            {1026, 1027, "FONT VERSION"},   {1029, 1031, "MANUFACTURER"},
            {1028, 1030, "TEMP STRING"},    {1032, 1033, "USER STRING #1"},
            {1034, 1035, "USER STRING #2"}, {1036, 1037, "FACTORY STRING"},
            {1040, 1041, "# POR"},          {1042, 1043, "# INK-DOTS"},
            {1044, 1045, "# FORMS"},        {1046, 1047, "# MICR DOCS"},
            {1048, 1049, "# SCAN DOCS"},    {1051, 1052, "MECH STATUS"},
            {1058, 1059, "DLL Version"},
        };
        for (const auto& r : rows) QTest::newRow(r.name) << r.field << r.label << QString::fromLatin1(r.name);
    }

    void fields_are_named_by_their_labels() {
        QFETCH(int, field);
        QFETCH(int, label);
        QFETCH(QString, name);
        CTestAppDlg dialog;
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("control%1").arg(field));
        auto* text = dialog.findChild<QLabel*>(QStringLiteral("control%1").arg(label));
        QVERIFY(edit != nullptr);
        QVERIFY(text != nullptr);
        QCOMPARE(edit->accessibleName(), name);
        // What a screen reader is told.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(spoken != nullptr);
        QCOMPARE(spoken->text(QAccessible::Name), name);
        QCOMPARE(text->text(), name);
        QCOMPARE(text->buddy(), edit);
        QVERIFY(!edit->isReadOnly());
        // A label stands to the left of its field.
        QVERIFY(text->geometry().right() < edit->geometry().left());
    }

    void buttons_are_named_by_their_texts_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        const struct {
            int number;
            const char* name;
        } rows[] = {
            {1, "OK"},
            {2, "Cancel"},
            {1000, "PRINT"},
            {1001, "MICR"},
            {1019, "RESET"},
            {1053, "SCAN"},
            {1054, "SCAN/MICR"},
            {1055, "SCAN/MICR/PRINT"},
            {1061, "GET STATUS"},
            // The picture buttons show no text; each is named by the caption under it.
            {1056, "FRONT   Click on image to enlarge"},
            {1057, "BACK   Click on image to enlarge"},
        };
        for (const auto& r : rows) QTest::newRow(r.name) << r.number << QString::fromLatin1(r.name);
    }

    void buttons_are_named_by_their_texts() {
        QFETCH(int, number);
        QFETCH(QString, name);
        CTestAppDlg dialog;
        auto* b = dialog.findChild<QAbstractButton*>(QStringLiteral("control%1").arg(number));
        QVERIFY(b != nullptr);
        QCOMPARE(b->accessibleName(), name);
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(b);
        QVERIFY(spoken != nullptr);
        QCOMPARE(spoken->text(QAccessible::Name), name);
        QVERIFY(b->isEnabled());
        QCOMPARE(b->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }

    void group_boxes_and_default_button() {
        CTestAppDlg dialog;
        for (const auto& [number, title] : {std::pair{1039, "micr results"}, std::pair{1038, "scanner info"},
                                            std::pair{1050, "scanner statistics"}}) {
            auto* box = dialog.findChild<QGroupBox*>(QStringLiteral("control%1").arg(number));
            QVERIFY(box != nullptr);
            QCOMPARE(box->title(), QString::fromLatin1(title));
        }
        auto* ok = qobject_cast<QPushButton*>(dialog.control(1));
        QVERIFY(ok != nullptr && ok->isDefault());
        QVERIFY(!qobject_cast<QPushButton*>(dialog.control(2))->isDefault());
    }

    // The real message boxes: modal, owned by the dialog, one OK button,
    // the information icon only when asked for.
    void message_boxes_are_owned_by_the_dialog_data() {
        QTest::addColumn<box_icon>("icon");
        QTest::addColumn<int>("shown_icon");
        QTest::newRow("information") << box_icon::information << static_cast<int>(QMessageBox::Information);
        QTest::newRow("plain") << box_icon::none << static_cast<int>(QMessageBox::NoIcon);
    }

    void message_boxes_are_owned_by_the_dialog() {
        QFETCH(box_icon, icon);
        QFETCH(int, shown_icon);
        CTestAppDlg dialog;
        qt_message_boxes boxes(&dialog);
        QString text, caption;
        int seen_icon = -1;
        QMessageBox::StandardButtons buttons;
        QWidget* owner = nullptr;
        bool modal = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            text = box->text();
            caption = box->windowTitle();
            seen_icon = static_cast<int>(box->icon());
            buttons = box->standardButtons();
            owner = box->parentWidget();
            modal = box->isModal();
            box->button(QMessageBox::Ok)->click();
        });
        boxes.show(QStringLiteral("Device Online"), QStringLiteral("VORTELANE"), icon);
        QCOMPARE(text, QStringLiteral("Device Online"));
        QCOMPARE(caption, QStringLiteral("VORTELANE"));
        QCOMPARE(seen_icon, shown_icon);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(owner, &dialog);
        QVERIFY(modal);
    }

    // Every caption the dialog gives, with its shortest text: the box is
    // wide enough for the caption in a bold title font beside a title bar's
    // icon and three buttons, so no window manager has to cut it.
    void captions_fit_their_boxes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        const std::pair<const char*, const char*> rows[] = {
            {"Device Online", "VORTELANE"},
            {"Device Offline", "WM_DEVICECHANGE"},
            {"bad micr parse", "BAD MICR"},
            {"reset command ok", "SCANNER RESET"},
            {"reset command failed", "SCANNER RESET ERROR"},
            {"fffffffd", "G4 Error Code Is"},
            {"printing failed", "Printing ERROR"},
            {"validation string not set", "Validaion ERROR"},
            {"scan command failed", "SCAN READ ERROR"},
            {"micr command failed", "MICR READ ERROR"},
            {"ERROR: writing raw files", "WRITE IMAGES"},
        };
        for (const auto& [text, caption] : rows)
            QTest::newRow(caption) << QString::fromLatin1(text) << QString::fromLatin1(caption);
    }

    void captions_fit_their_boxes() {
        QFETCH(QString, text);
        QFETCH(QString, caption);
        CTestAppDlg dialog;
        qt_message_boxes boxes(&dialog);
        int width = 0;
        int needed = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            width = box->width();
            QFont title = QApplication::font("QMdiSubWindowTitleBar");
            title.setBold(true);
            const QFontMetrics metrics(title);
            const int bar = qMax(box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box), metrics.height());
            needed = metrics.horizontalAdvance(caption) + 4 * bar;
            box->button(QMessageBox::Ok)->click();
        });
        boxes.show(text, caption, box_icon::information);
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 wide, %2 needed").arg(width).arg(needed)));
    }

    void icon_and_logo_are_drawn() {
        const QImage resource = QImage(QStringLiteral(":/testapp/logo.png")).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(resource.size(), QSize(178, 58));
        QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0.1"));

        CTestAppDlg dialog;
        QList<QLabel*> pictures;
        for (QLabel* l : dialog.findChildren<QLabel*>())
            if (!l->pixmap().isNull()) pictures.append(l);
        QCOMPARE(pictures.size(), 1);
        QLabel* logo = pictures.first();
        auto* frame = qobject_cast<QFrame*>(logo->parentWidget());
        QVERIFY(frame != nullptr && frame->parentWidget() == &dialog);
        QCOMPARE(logo->frameShadow(), QFrame::Sunken);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
        // Placed where the template puts it, as large as the bitmap and its edges.
        const units u = measure(dialog.font());
        QCOMPARE(frame->pos(), expected(u, 22, 20, 0, 0).topLeft());
        QCOMPARE(logo->contentsRect().size(), resource.size());

        // As drawn: the bitmap pixel for pixel, neither scaled nor moved.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage shown = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect bitmap(logo->mapTo(&dialog, logo->contentsRect().topLeft()), resource.size());
        QImage drawn_as = resource;
        drawn_as.setColorSpace(QColorSpace()); // the file's gamma tag is not applied when drawn
        QCOMPARE(shown.copy(bitmap), drawn_as);
        // The edges: the outer one lit at its top left (raised), the inner
        // one at its bottom right (sunken).
        const QRect outer(frame->mapTo(&dialog, QPoint(0, 0)), frame->size());
        const QRect inner(logo->mapTo(&dialog, QPoint(0, 0)), logo->size());
        const auto lighter = [&shown](QPoint a, QPoint b) { return qGray(shown.pixel(a)) > qGray(shown.pixel(b)); };
        QVERIFY(lighter(outer.topLeft(), outer.bottomRight()));
        QVERIFY(lighter(inner.bottomRight(), inner.topLeft()));
    }
};

TESTAPP_TEST_MAIN(layout_test)
#include "layout_test.moc"
