// The program's one window: the main dialog, built from its template,
// with the start-up sequence, device-change handling and one handler per
// button.
#pragma once

#include "dialog_units.h"
#include "message_boxes.h"
#include "viewer.h"

#include "tavrin_dll.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace tavrin::testapp {

class picture_button;
struct scan_action;

using write_files_call = std::function<std::int32_t(const char* folder, const char* prefix, const char* number,
                                                    const char* front_suffix, const char* back_suffix)>;

// What the dialog reaches beyond the library and its own widgets. Each one
// left empty is the real thing: QMessageBox owned by the dialog, xdg-open,
// the running program's folder, the local time, the library's
// Write_Data_Files.
struct dialog_seams {
    message_boxes* boxes = nullptr;
    image_viewer* viewer = nullptr;
    std::function<QString()> program_folder{};
    std::function<QDateTime()> clock{};
    write_files_call write_data_files{};
};

// What the start-up sequence decided.
enum class start_up { show_dialog, end_program };

class CTestAppDlg : public QDialog {
    Q_OBJECT

public:
    explicit CTestAppDlg(dialog_seams seams = {});
    ~CTestAppDlg() override;

    // The start-up sequence, run once before the dialog is shown. Without a
    // scanner it ends in end_program, and the dialog is never shown.
    start_up OnInitDialog();
    // A device change: the scanner's power state, the buttons and a box.
    void OnDeviceChange();
    // The seven document buttons on or off together.
    void EnableDocumentButtons(bool on);

    void OnGetStatus();
    void OnPrint();
    void OnMicr();
    void OnReset();
    void OnScan();
    void OnScanMicr();
    void OnScanMicrPrint();
    void OnFrontImage();
    void OnBackImage();

    // Shared steps of the handlers.
    void ClearResults();
    // The time as '02:05 PM   March 21, 2007' and a carriage return, in
    // English whatever the locale.
    static QByteArray BuildValidationText(const QDateTime& at);
    void ShowMicrResult(const Scan_Results& results);
    // The images folder (see images_folder.h), created when missing; ends in '/'.
    QString BuildImagesFolder();
    void WriteImageFiles(const QString& folder, const QString& number, const QString& tiff_message);
    void LoadPreviews(const QString& folder, const QString& number);
    void LaunchViewer(const QString& side_suffix);

    // The number of the document that SCAN wrote last.
    int document_counter() const { return document_counter_; }
    void set_document_counter(int value) { document_counter_ = value; }

    // A control by its template number, or null.
    QWidget* control(int number) const { return controls_.value(number); }
    const dialog_base_units& base_units() const { return base_units_; }

protected:
    bool event(QEvent* e) override;

private:
    void build_from_template();
    void connect_buttons();
    void show_message(const QString& text, const QString& caption, box_icon icon = box_icon::none);
    void set_field(int number, const QString& text);
    void show_status();
    void set_validation_text();
    // SCAN, SCAN/MICR and SCAN/MICR/PRINT: one document, its fields and files.
    void run_scan(const scan_action& action);
    QString images_folder() const { return images_folder_; }
    QString program_folder() const;
    QDateTime now() const;

    dialog_seams seams_;
    std::unique_ptr<message_boxes> own_boxes_;
    std::unique_ptr<image_viewer> own_viewer_;
    message_boxes* boxes_;
    image_viewer* viewer_;

    QIcon icon_; // resource 128, loaded with the dialog
    dialog_base_units base_units_{};
    QMap<int, QWidget*> controls_;
    // The same controls by kind, typed as they were made.
    QMap<int, QAbstractButton*> buttons_;
    QMap<int, QLineEdit*> fields_;
    picture_button* front_picture_ = nullptr;
    picture_button* back_picture_ = nullptr;

    int document_counter_ = 1;
    QString images_folder_; // chosen once, when the dialog is made, and shown
};

} // namespace tavrin::testapp
