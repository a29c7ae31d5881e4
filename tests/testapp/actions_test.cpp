// The document buttons against the virtual scanner: fields, boxes, files in
// the images folder, previews, the viewer and the SCAN counter. The table of
// cases follows the scenario's feeder, one document per scanning case.
#include "dialog_fixture.h"

#include "picture_button.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QTemporaryDir>

#include <memory>

using namespace tavrin::testapp;

namespace {

constexpr int micr_fields[] = {1002, 1006, 1007, 1008, 1015, 1012, 1017};

// The fields of "D001234D C123456789C 12345678D B0000012500B", in the order above.
const QStringList cheque_fields{QStringLiteral("D001234D C123456789C 12345678D B0000012500B"),
                                QStringLiteral("5678"),
                                QStringLiteral(" 12345678"),
                                QStringLiteral("001234"),
                                QStringLiteral("0000012500"),
                                QStringLiteral("123456789"),
                                QStringLiteral("001234")};
const QStringList empty_fields{QString(), QString(), QString(), QString(), QString(), QString(), QString()};
const QStringList kept_fields{QStringLiteral("kept")};

QStringList document_files(const char* number, const QStringList& types) {
    QStringList files;
    for (const QString& type : types)
        for (const char* side : {"A", "B"})
            files.append(QStringLiteral("W%1%2.%3").arg(QLatin1String(number), QLatin1String(side), type));
    files.sort();
    return files;
}
const QStringList all_types{QStringLiteral("raw"), QStringLiteral("bmp"), QStringLiteral("tif")};

// Something in the way of the files, made before the action.
enum class obstacle {
    none,
    folder_named,        // a folder where the file `obstacle_name` goes
    g4_pass_fails,       // the library's fourth pass answers -3
    long_program_folder, // names longer than the library takes
};

// A tiny picture the test puts on both buttons beforehand, to see whether
// the action kept, cleared or replaced it.
const QSize stand_in_size(7, 5);

struct started_dialog {
    box_recorder boxes;
    viewer_recorder viewer;
    std::unique_ptr<CTestAppDlg> dialog;
};

} // namespace

Q_DECLARE_METATYPE(obstacle)
Q_DECLARE_METATYPE(tavrin::testapp::recorded_box)

class actions_test : public QObject {
    Q_OBJECT

    QTemporaryDir temporary_;
    int folder_count_ = 0;

    // A fresh program folder: the images folder beside "the program" goes in here.
    QString new_program_folder(const QString& name = QString()) {
        const QString folder = temporary_.filePath(
            QStringLiteral("%1 %2").arg(++folder_count_).arg(name.isEmpty() ? QStringLiteral("program folder") : name));
        if (!QDir().mkpath(folder)) qFatal("cannot make %s", qPrintable(folder));
        return folder;
    }

    void start(started_dialog& s, const QString& program_folder, write_files_call write = {}) {
        s.dialog = std::make_unique<CTestAppDlg>(
            dialog_seams{.boxes = &s.boxes,
                         .viewer = &s.viewer,
                         .program_folder = [program_folder] { return program_folder; },
                         .clock = [] { return QDateTime(QDate(2007, 3, 21), QTime(14, 5)); },
                         .write_data_files = std::move(write)});
        QCOMPARE(s.dialog->OnInitDialog(), start_up::show_dialog);
        QCOMPARE(s.boxes.boxes.size(), 2);
        s.boxes.boxes.clear();
    }

    static picture_button* picture_of(const CTestAppDlg& d, int number) {
        auto* p = qobject_cast<picture_button*>(d.control(number));
        if (p == nullptr) qFatal("control %d is not a picture button", number);
        return p;
    }

private slots:
    void initTestCase() {
        QVERIFY(temporary_.isValid());
        // Should a case write into the user's data folder after all, not into the real one.
        qputenv("XDG_DATA_HOME", QFile::encodeName(temporary_.filePath(QStringLiteral("data home"))));
    }

    void button_actions_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("counter_before");
        QTest::addColumn<int>("counter_after");
        QTest::addColumn<obstacle>("in_the_way");
        QTest::addColumn<QString>("obstacle_name");
        QTest::addColumn<QList<recorded_box>>("boxes");
        QTest::addColumn<QStringList>("fields"); // kept_fields: as they were
        QTest::addColumn<QStringList>("files");  // in the images folder
        QTest::addColumn<QString>("previews");   // the document shown, "kept" or empty
        QTest::addColumn<QStringList>("viewed"); // files the viewer was started on

        const QList<recorded_box> none;
        const auto write_box = [](const char* text) { return QList<recorded_box>{plain_box(text, "WRITE IMAGES")}; };
        const QStringList viewer_on_front{QStringLiteral("W000001A.tif")};
        const QStringList no_files;

        // Documents 1 to 16 of the scenario, in order.
        QTest::newRow("SCAN/MICR writes 000001, fills the fields, shows both previews, opens the viewer")
            << 1054 << 1 << 1 << obstacle::none << QString() << none << cheque_fields
            << document_files("000001", all_types) << QStringLiteral("000001") << viewer_on_front;
        QTest::newRow("the first SCAN writes 000002 but opens the viewer on 000001")
            << 1053 << 1 << 2 << obstacle::none << QString() << none << empty_fields
            << document_files("000002", all_types) << QStringLiteral("000002") << viewer_on_front;
        QTest::newRow("SCAN after 999 starts again at 000001")
            << 1053 << 999 << 1 << obstacle::none << QString() << none << empty_fields
            << document_files("000001", all_types) << QStringLiteral("000001") << viewer_on_front;
        QTest::newRow("a failed SCAN keeps the counter and writes nothing")
            << 1053 << 5 << 5 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("scan command failed", "SCAN READ ERROR")} << empty_fields << no_files
            << QString() << QStringList();
        QTest::newRow("a SCAN whose raw pass fails still uses its number")
            << 1053 << 1 << 2 << obstacle::folder_named << QStringLiteral("W000002A.raw")
            << write_box("ERROR: writing raw files") << empty_fields << QStringList{QStringLiteral("W000002A.raw")}
            << QString() << QStringList();
        QTest::newRow("SCAN/MICR of a misread line: bad micr parse, files and previews all the same")
            << 1054 << 1 << 1 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("bad micr parse", "BAD MICR")} << empty_fields
            << document_files("000001", all_types) << QStringLiteral("000001") << viewer_on_front;
        QTest::newRow("SCAN/MICR whose BMP pass fails writes no TIFF, no previews, no viewer")
            << 1054 << 1 << 1 << obstacle::folder_named << QStringLiteral("W000001A.bmp")
            << write_box("ERROR: writing bmp files") << cheque_fields
            << (document_files("000001", {QStringLiteral("raw")}) << QStringLiteral("W000001A.bmp")) << QString()
            << QStringList();
        QTest::newRow("SCAN/MICR whose TIFF pass fails says TIF")
            << 1054 << 1 << 1 << obstacle::folder_named << QStringLiteral("W000001A.tif")
            << write_box("ERROR: writing TIF files") << cheque_fields
            << (document_files("000001", {QStringLiteral("raw"), QStringLiteral("bmp")})
                << QStringLiteral("W000001A.tif"))
            << QString() << QStringList();
        QTest::newRow("SCAN whose TIFF pass fails says tif")
            << 1053 << 1 << 2 << obstacle::folder_named << QStringLiteral("W000002A.tif")
            << write_box("ERROR: writing tif files") << empty_fields
            << (document_files("000002", {QStringLiteral("raw"), QStringLiteral("bmp")})
                << QStringLiteral("W000002A.tif"))
            << QString() << QStringList();
        QTest::newRow("SCAN/MICR/PRINT writes 000001, fills the fields, shows both previews, opens the viewer")
            << 1055 << 1 << 1 << obstacle::none << QString() << none << cheque_fields
            << document_files("000001", all_types) << QStringLiteral("000001") << viewer_on_front;
        QTest::newRow("SCAN/MICR/PRINT whose TIFF pass fails says tif")
            << 1055 << 1 << 1 << obstacle::folder_named << QStringLiteral("W000001A.tif")
            << write_box("ERROR: writing tif files") << cheque_fields
            << (document_files("000001", {QStringLiteral("raw"), QStringLiteral("bmp")})
                << QStringLiteral("W000001A.tif"))
            << QString() << QStringList();
        QTest::newRow("MICR fills the fields and writes nothing")
            << 1001 << 1 << 1 << obstacle::none << QString() << none
            << QStringList{QStringLiteral("C011000015C 4400123D 0042 B0000001000B"),
                           QStringLiteral("0001"),
                           QStringLiteral(" 4400123"),
                           QStringLiteral("0042"),
                           QStringLiteral("0000001000"),
                           QStringLiteral("011000015"),
                           QString()}
            << no_files << QString() << QStringList();
        QTest::newRow("MICR of a misread line fails and clears the fields and previews")
            << 1001 << 1 << 1 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("micr command failed", "MICR READ ERROR")} << empty_fields << no_files
            << QString() << QStringList();
        QTest::newRow("SCAN/MICR of a line too long for the parser's record is refused whole")
            << 1054 << 1 << 1 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("bad micr parse", "BAD MICR")} << empty_fields
            << document_files("000001", all_types) << QStringLiteral("000001") << viewer_on_front;
        QTest::newRow("a TIFF G4 failure shows its message, then its code")
            << 1054 << 1 << 1 << obstacle::g4_pass_fails << QString()
            << QList<recorded_box>{plain_box("ERROR: writing TIFF G4 files", "WRITE IMAGES"),
                                   plain_box("fffffffd", "G4 Error Code Is")}
            << cheque_fields << document_files("000001", all_types) << QString() << QStringList();
        QTest::newRow("names too long for the library fail in the raw pass")
            << 1054 << 1 << 1 << obstacle::long_program_folder << QString() << write_box("ERROR: writing raw files")
            << cheque_fields << no_files << QString() << QStringList();

        // Without a document: RESET and PRINT change no field and no preview.
        QTest::newRow("RESET") << 1019 << 1 << 1 << obstacle::none << QString()
                               << QList<recorded_box>{plain_box("reset command ok", "SCANNER RESET")} << kept_fields
                               << no_files << QStringLiteral("kept") << QStringList();
        QTest::newRow("PRINT") << 1000 << 1 << 1 << obstacle::none << QString() << none << kept_fields << no_files
                               << QStringLiteral("kept") << QStringList();

        // The feeder is empty now.
        QTest::newRow("MICR on an empty feeder")
            << 1001 << 1 << 1 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("micr command failed", "MICR READ ERROR")} << empty_fields << no_files
            << QString() << QStringList();
        QTest::newRow("SCAN on an empty feeder")
            << 1053 << 3 << 3 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("scan command failed", "SCAN READ ERROR")} << empty_fields << no_files
            << QString() << QStringList();
        QTest::newRow("SCAN/MICR on an empty feeder")
            << 1054 << 1 << 1 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("scan/micr command failed", "MICR READ ERROR")} << empty_fields << no_files
            << QString() << QStringList();
        QTest::newRow("SCAN/MICR/PRINT on an empty feeder")
            << 1055 << 1 << 1 << obstacle::none << QString()
            << QList<recorded_box>{plain_box("micr command failed", "MICR READ ERROR")} << empty_fields << no_files
            << QString() << QStringList();
    }

    void button_actions() {
        QFETCH(int, button);
        QFETCH(int, counter_before);
        QFETCH(int, counter_after);
        QFETCH(obstacle, in_the_way);
        QFETCH(QString, obstacle_name);
        QFETCH(QList<recorded_box>, boxes);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, files);
        QFETCH(QString, previews);
        QFETCH(QStringList, viewed);

        QString program = new_program_folder();
        if (in_the_way == obstacle::long_program_folder) {
            // Every component is short enough; the whole path is not.
            program +=
                QLatin1Char('/') + QString(120, QLatin1Char('p')) + QLatin1Char('/') + QString(120, QLatin1Char('q'));
            QVERIFY(QDir().mkpath(program));
        }
        const QString images = program + QStringLiteral("/images/");
        if (in_the_way == obstacle::folder_named) QVERIFY(QDir().mkpath(images + obstacle_name));

        int write_calls = 0;
        write_files_call write;
        if (in_the_way == obstacle::g4_pass_fails) {
            write = [&write_calls](const char* folder, const char* prefix, const char* number, const char* a,
                                   const char* b) -> std::int32_t {
                if (++write_calls == 4) return -3;
                return Write_Data_Files(folder, prefix, number, a, b);
            };
        }

        started_dialog s;
        start(s, program, write);
        if (QTest::currentTestFailed()) return;
        CTestAppDlg& d = *s.dialog;
        d.set_document_counter(counter_before);
        for (int number : micr_fields) qobject_cast<QLineEdit*>(d.control(number))->setText(QStringLiteral("kept"));
        QPixmap stand_in(stand_in_size);
        stand_in.fill(Qt::black);
        picture_of(d, 1056)->set_picture(stand_in);
        picture_of(d, 1057)->set_picture(stand_in);

        tavrin::testapp::button(d, button)->click();

        QCOMPARE(s.boxes.boxes, boxes);
        QCOMPARE(d.document_counter(), counter_after);
        QStringList shown;
        for (int number : micr_fields) shown.append(field(d, number));
        if (fields == kept_fields) fields = QStringList(7, QStringLiteral("kept"));
        QCOMPARE(shown, fields);

        QStringList present = QDir(images).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        files.sort();
        QCOMPARE(present, files);

        QStringList expected_viewed;
        for (const QString& name : viewed) expected_viewed.append(images + name);
        QCOMPARE(s.viewer.opened, expected_viewed);

        for (const auto& [number, side] : {std::pair{1056, "A"}, std::pair{1057, "B"}}) {
            const QPixmap& p = picture_of(d, number)->picture();
            if (previews.isEmpty()) {
                QVERIFY2(p.isNull(), "the picture button should be empty");
            } else if (previews == QStringLiteral("kept")) {
                QCOMPARE(p.size(), stand_in_size);
            } else {
                const QImage bmp(images + QStringLiteral("W%1%2.bmp").arg(previews, QLatin1String(side)));
                QVERIFY(!bmp.isNull());
                QCOMPARE(p.size(), bmp.size());
                QCOMPARE(p.toImage().convertToFormat(QImage::Format_Mono), bmp.convertToFormat(QImage::Format_Mono));
            }
        }
        if (in_the_way == obstacle::g4_pass_fails) QCOMPARE(write_calls, 4);
        if (in_the_way == obstacle::long_program_folder) {
            // The whole name reaches the viewer, cut nowhere.
            tavrin::testapp::button(d, 1056)->click();
            QCOMPARE(s.viewer.opened, QStringList{images + QStringLiteral("W000001A.tif")});
        }
    }

    // PRINT sends the time as the validation text, in English: the virtual
    // scanner counts one form and 24 ink dots per character but spaces.
    void print_sends_the_validation_text() {
        started_dialog s;
        start(s, new_program_folder());
        std::int32_t forms = 0, ink = 0, forms_after = 0, ink_after = 0;
        QCOMPARE(Get_Scanner_Statistics(TAVRIN_STAT_FORMS, &forms), 1);
        QCOMPARE(Get_Scanner_Statistics(TAVRIN_STAT_INK_DOTS, &ink), 1);
        tavrin::testapp::button(*s.dialog, 1000)->click();
        QCOMPARE(s.boxes.boxes, QList<recorded_box>());
        QCOMPARE(Get_Scanner_Statistics(TAVRIN_STAT_FORMS, &forms_after), 1);
        QCOMPARE(Get_Scanner_Statistics(TAVRIN_STAT_INK_DOTS, &ink_after), 1);
        QCOMPARE(forms_after, forms + 1);
        const QByteArray sent = CTestAppDlg::BuildValidationText(QDateTime(QDate(2007, 3, 21), QTime(14, 5)));
        QCOMPARE(sent, QByteArray("02:05 PM   March 21, 2007\r"));
        QCOMPARE(ink_after - ink, 24 * static_cast<int>(sent.size() - sent.count(' ')));
    }

    void validation_text_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("afternoon") << QDateTime(QDate(2007, 3, 21), QTime(14, 5))
                                   << QByteArray("02:05 PM   March 21, 2007\r");
        QTest::newRow("just after midnight")
            << QDateTime(QDate(2026, 1, 1), QTime(0, 7)) << QByteArray("12:07 AM   January 01, 2026\r");
        QTest::newRow("noon") << QDateTime(QDate(2026, 12, 18), QTime(12, 0))
                              << QByteArray("12:00 PM   December 18, 2026\r");
        QTest::newRow("morning") << QDateTime(QDate(2026, 9, 30), QTime(9, 59))
                                 << QByteArray("09:59 AM   September 30, 2026\r");
    }

    // English month names and AM/PM under another locale.
    void validation_text() {
        QFETCH(QDateTime, at);
        QFETCH(QByteArray, text);
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QByteArray built = CTestAppDlg::BuildValidationText(at);
        QLocale::setDefault(before);
        QCOMPARE(built, text);
    }

    // The picture buttons open document 000001 whatever exists, with the
    // path whole: spaces and shell characters in the folder stay in it.
    void picture_buttons_open_document_000001() {
        const QString program = new_program_folder(QStringLiteral("scans; touch $(whoami) 'x'"));
        started_dialog s;
        start(s, program);
        tavrin::testapp::button(*s.dialog, 1056)->click();
        tavrin::testapp::button(*s.dialog, 1057)->click();
        QCOMPARE(s.viewer.opened, (QStringList{program + QStringLiteral("/images/W000001A.tif"),
                                               program + QStringLiteral("/images/W000001B.tif")}));
        QCOMPARE(s.boxes.boxes, QList<recorded_box>());
    }

    // The real viewer seam: xdg-open gets the path as its one argument, no
    // shell between. A stand-in xdg-open on PATH writes down its arguments.
    void xdg_open_gets_one_argument() {
        const QString bin = new_program_folder(QStringLiteral("bin"));
        const QString log = bin + QStringLiteral("/arguments");
        QFile script(bin + QStringLiteral("/xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            QStringLiteral(
                "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '%1.part'\nmv '%1.part' '%1'\n")
                .arg(log)
                .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);

        const QString program = new_program_folder(QStringLiteral("my scans; rm -rf x &"));
        box_recorder boxes;
        CTestAppDlg dialog({.boxes = &boxes, .program_folder = [program] { return program; }});
        tavrin::testapp::button(dialog, 1056)->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log), 10000);
        qputenv("PATH", path);
        QFile arguments(log);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(arguments.readAll()), QStringLiteral("1\n%1/images/W000001A.tif\n").arg(program));

        // No viewer at all: passed over without a message.
        qputenv("PATH", QFile::encodeName(new_program_folder(QStringLiteral("empty bin"))));
        tavrin::testapp::button(dialog, 1057)->click();
        qputenv("PATH", path);
        QCOMPARE(boxes.boxes, QList<recorded_box>());
    }
};

TESTAPP_TEST_MAIN(actions_test)
#include "actions_test.moc"
