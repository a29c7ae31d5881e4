// What the dialog tests share: recorders for the dialog's seams, access to
// controls by number, plugging the virtual scanner in and out, and a main
// that runs a test class under the program's own application object on the
// offscreen platform.
#pragma once

#include "test_app.h"
#include "test_app_dlg.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTest>

#include <functional>

namespace tavrin::testapp {

struct recorded_box {
    QString text;
    QString caption;
    box_icon icon;
    bool operator==(const recorded_box&) const = default;
};

// Found by QCOMPARE to print a box that differs.
inline char* toString(const recorded_box& b) {
    const QString icon = b.icon == box_icon::information ? QStringLiteral("information") : QStringLiteral("no icon");
    return QTest::toString(QStringLiteral("\"%1\" / \"%2\" / %3").arg(b.text, b.caption, icon));
}

inline recorded_box info_box(const char* text, const char* caption) {
    return {QString::fromLatin1(text), QString::fromLatin1(caption), box_icon::information};
}

inline recorded_box plain_box(const char* text, const char* caption) {
    return {QString::fromLatin1(text), QString::fromLatin1(caption), box_icon::none};
}

// Records each box and answers OK at once; `on_show` may act while a box is open.
class box_recorder final : public message_boxes {
public:
    void show(const QString& text, const QString& caption, box_icon icon) override {
        boxes.append({text, caption, icon});
        if (on_show) on_show(boxes.last());
    }
    QList<recorded_box> boxes;
    std::function<void(const recorded_box&)> on_show;
};

class viewer_recorder final : public image_viewer {
public:
    bool open(const QString& file) override {
        opened.append(file);
        return true;
    }
    QStringList opened;
};

inline QAbstractButton* button(const CTestAppDlg& d, int number) {
    auto* b = qobject_cast<QAbstractButton*>(d.control(number));
    if (b == nullptr) qFatal("control %d is not a button", number);
    return b;
}

inline QString field(const CTestAppDlg& d, int number) {
    auto* e = qobject_cast<QLineEdit*>(d.control(number));
    if (e == nullptr) qFatal("control %d is not an edit field", number);
    return e->text();
}

inline constexpr int document_buttons[] = {1000, 1001, 1019, 1054, 1053, 1055, 1061};
inline constexpr int always_enabled[] = {1, 2, 1056, 1057};

// Plugs or unplugs the scanner of the scenario file the library follows,
// by rewriting its "attached" member in one step (a half-written file would
// read as no scanner).
inline bool set_scanner_attached(bool attached) {
    const QString path = qEnvironmentVariable("TAVRIN_VIRTUAL_SCANNER");
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    static const QRegularExpression member(QStringLiteral("\"attached\"\\s*:\\s*(true|false)"));
    if (!text.contains(member)) return false;
    text.replace(member, attached ? QStringLiteral("\"attached\": true") : QStringLiteral("\"attached\": false"));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(text.toUtf8());
    return out.commit();
}

} // namespace tavrin::testapp

// A test main with the program's application object instead of a plain
// QApplication; offscreen unless the caller chose a platform.
#define TESTAPP_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char** argv) {                                                                                  \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");                    \
        tavrin::testapp::CTestApp app(argc, argv);                                                                     \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
