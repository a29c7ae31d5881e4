// Where the dialog puts its images: beside the program while that folder
// can be written, otherwise in the user's data folder; the window shows
// which, and the writes, previews and viewer all use it.
#include "dialog_fixture.h"

#include "picture_button.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>

using namespace tavrin::testapp;

namespace {

constexpr int images_folder_field = 1060;

// What stands beside "the program" before the dialog starts.
enum class program_folder_state {
    writable,         // a folder the user can write, no images folder yet
    images_present,   // a writable images folder already there
    missing,          // no such folder: nothing can be made in it
    images_is_a_file, // "images" is taken by a file
    read_only,        // the user cannot write it, as /usr/bin
};

enum class expected_folder { beside, data_home, default_data_home };

} // namespace

Q_DECLARE_METATYPE(program_folder_state)
Q_DECLARE_METATYPE(expected_folder)

class images_test : public QObject {
    Q_OBJECT

    QTemporaryDir temporary_;
    int made_ = 0;

    QString fresh(const QString& name) {
        const QString path = temporary_.filePath(QStringLiteral("%1 %2").arg(++made_).arg(name));
        if (!QDir().mkpath(path)) qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    // A program folder in the given state.
    QString program_folder(program_folder_state state) {
        if (state == program_folder_state::missing) return temporary_.filePath(QStringLiteral("no such folder"));
        const QString folder = fresh(QStringLiteral("program folder"));
        switch (state) {
        case program_folder_state::images_present: QDir().mkpath(folder + QStringLiteral("/images")); break;
        case program_folder_state::images_is_a_file: {
            QFile f(folder + QStringLiteral("/images"));
            if (!f.open(QIODevice::WriteOnly)) qFatal("cannot make %s", qPrintable(f.fileName()));
            break;
        }
        case program_folder_state::read_only:
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther);
            break;
        default: break;
        }
        return folder;
    }

private slots:
    void initTestCase() { QVERIFY(temporary_.isValid()); }

    void the_folder_is_chosen_and_shown_data() {
        QTest::addColumn<program_folder_state>("state");
        QTest::addColumn<bool>("xdg_data_home_set");
        QTest::addColumn<expected_folder>("expected");
        QTest::newRow("a writable program folder keeps the images beside it")
            << program_folder_state::writable << true << expected_folder::beside;
        QTest::newRow("an images folder already beside it")
            << program_folder_state::images_present << true << expected_folder::beside;
        QTest::newRow("a read-only program folder: the user's data folder")
            << program_folder_state::read_only << true << expected_folder::data_home;
        QTest::newRow("a program folder that is not there: the user's data folder")
            << program_folder_state::missing << true << expected_folder::data_home;
        QTest::newRow("images taken by a file: the user's data folder")
            << program_folder_state::images_is_a_file << true << expected_folder::data_home;
        QTest::newRow("without XDG_DATA_HOME: ~/.local/share")
            << program_folder_state::missing << false << expected_folder::default_data_home;
    }

    void the_folder_is_chosen_and_shown() {
        QFETCH(program_folder_state, state);
        QFETCH(bool, xdg_data_home_set);
        QFETCH(expected_folder, expected);
        // Root writes into any folder whatever its mode.
        if (state == program_folder_state::read_only && geteuid() == 0)
            QSKIP("running as root, for whom no folder is read-only");

        const QString program = program_folder(state);
        const QString data_home = fresh(QStringLiteral("data home"));
        const QString home = fresh(QStringLiteral("home"));
        const QByteArray old_home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        if (xdg_data_home_set) {
            qputenv("XDG_DATA_HOME", QFile::encodeName(data_home));
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
        box_recorder boxes;
        viewer_recorder viewer;
        CTestAppDlg dialog({.boxes = &boxes, .viewer = &viewer, .program_folder = [program] { return program; }});
        qputenv("HOME", old_home);
        qunsetenv("XDG_DATA_HOME");

        QString folder;
        switch (expected) {
        case expected_folder::beside: folder = program + QStringLiteral("/images/"); break;
        case expected_folder::data_home: folder = data_home + QStringLiteral("/tavrin_dll_test_app/images/"); break;
        case expected_folder::default_data_home:
            folder = home + QStringLiteral("/.local/share/tavrin_dll_test_app/images/");
            break;
        }
        auto* shown = qobject_cast<QLineEdit*>(dialog.control(images_folder_field));
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->text(), folder);
        QVERIFY(shown->isReadOnly());
        QCOMPARE(shown->accessibleName(), QStringLiteral("IMAGES FOLDER"));
        // Choosing makes nothing; the viewer looks where the files go.
        QVERIFY(!QFileInfo::exists(data_home + QStringLiteral("/tavrin_dll_test_app")));
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.local")));
        button(dialog, 1056)->click();
        QCOMPARE(viewer.opened, QStringList{folder + QStringLiteral("W000001A.tif")});
        QCOMPARE(boxes.boxes, QList<recorded_box>());
    }

    // An installed program's scans: the data folder is made with its
    // parents, and the files, previews and viewer are all there.
    void scans_go_into_the_data_folder_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("number");
        QTest::newRow("SCAN/MICR") << 1054 << QStringLiteral("000001");
        QTest::newRow("SCAN") << 1053 << QStringLiteral("000002");
    }

    void scans_go_into_the_data_folder() {
        QFETCH(int, button);
        QFETCH(QString, number);
        const QString data_home = temporary_.filePath(QStringLiteral("%1 not yet made/share").arg(++made_));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home));
        const QString program = program_folder(program_folder_state::missing);
        box_recorder boxes;
        viewer_recorder viewer;
        CTestAppDlg dialog({.boxes = &boxes, .viewer = &viewer, .program_folder = [program] { return program; }});
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(dialog.OnInitDialog(), start_up::show_dialog);
        boxes.boxes.clear();

        tavrin::testapp::button(dialog, button)->click();
        QCOMPARE(boxes.boxes, QList<recorded_box>());
        const QString images = data_home + QStringLiteral("/tavrin_dll_test_app/images/");
        QStringList expected;
        for (const char* type : {"bmp", "raw", "tif"})
            for (const char* side : {"A", "B"})
                expected.append(QStringLiteral("W%1%2.%3").arg(number, QLatin1String(side), QLatin1String(type)));
        expected.sort();
        QCOMPARE(QDir(images).entryList(QDir::Files, QDir::Name), expected);
        QCOMPARE(viewer.opened, QStringList{images + QStringLiteral("W000001A.tif")});
        auto* front = qobject_cast<picture_button*>(dialog.control(1056));
        QVERIFY(front != nullptr);
        QVERIFY(!front->picture().isNull());
        QVERIFY(!QFileInfo::exists(program));
    }
};

TESTAPP_TEST_MAIN(images_test)
#include "images_test.moc"
