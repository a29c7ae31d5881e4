#include "test_app_dlg.h"

#include "device_notice.h"
#include "dialog_template.h"
#include "images_folder.h"
#include "picture_button.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include <array>
#include <cstring>

namespace tavrin::testapp {

namespace {

constexpr const char* start_caption = "VORTELANE";
constexpr const char* device_change_caption = "WM_DEVICECHANGE";

// The seven document buttons, in the order they are switched.
constexpr std::array<int, 7> document_buttons{1000, 1001, 1019, 1054, 1053, 1055, 1061};

constexpr std::size_t version_buffer_size = 32;

struct info_row {
    std::int32_t type;
    int field;
};
// After "FONT VERSION" the scanner's font version is asked four times more
// for the string fields; "MANUFACTURER" gets nothing.
constexpr std::array<info_row, 8> info_rows{{
    {TAVRIN_INFO_MODEL, 1020},
    {TAVRIN_INFO_MODEL_NAME, 1022},
    {TAVRIN_INFO_FIRMWARE_VERSION, 1025},
    {TAVRIN_INFO_FONT_VERSION, 1026},
    {TAVRIN_INFO_FONT_VERSION, 1028},
    {TAVRIN_INFO_FONT_VERSION, 1032},
    {TAVRIN_INFO_FONT_VERSION, 1034},
    {TAVRIN_INFO_FONT_VERSION, 1036},
}};

struct statistic_row {
    std::int32_t type;
    int field;
    bool hexadecimal; // "%04x", else "%ld"
};
constexpr std::array<statistic_row, 5> statistic_rows{{
    {TAVRIN_STAT_POWER_ON_RESETS, 1040, true},
    {TAVRIN_STAT_INK_DOTS, 1042, false},
    {TAVRIN_STAT_FORMS, 1044, false},
    {TAVRIN_STAT_MICR_DOCUMENTS, 1046, false},
    {TAVRIN_STAT_SCANNED_DOCUMENTS, 1048, false},
}};

constexpr int micr_field = 1002;
constexpr int bank_field = 1006;
constexpr int account_field = 1007;
constexpr int check_field = 1008;
constexpr int routing_field = 1012;
constexpr int amount_field = 1015;
constexpr int aux_onus_field = 1017;
constexpr std::array<int, 7> micr_result_fields{micr_field,    bank_field,   account_field, check_field,
                                                routing_field, amount_field, aux_onus_field};
constexpr int status_field = 1051;
constexpr int version_field = 1058;
constexpr int images_folder_field = 1060;
constexpr int front_button = 1056;
constexpr int back_button = 1057;
constexpr int ok_button = 1;
constexpr int cancel_button = 2;

// Document names: folder, prefix, six-digit number, side suffix, extension.
constexpr const char* document_prefix = "W";
constexpr const char* front_suffix = "A";
constexpr const char* back_suffix = "B";
constexpr const char* fixed_number = "000001"; // SCAN/MICR, SCAN/MICR/PRINT and the viewer
constexpr int last_scan_number = 999;

// Write passes: file type and the message when the pass fails. An empty
// message stands for the action's own TIFF message.
struct write_pass {
    std::int32_t file_type;
    const char* failure;
};
constexpr std::array<write_pass, 4> write_passes{{
    {TAVRIN_FILE_RAW, "ERROR: writing raw files"},
    {TAVRIN_FILE_BMP, "ERROR: writing bmp files"},
    {TAVRIN_FILE_TIFF, ""},
    {TAVRIN_FILE_TIFF_G4, "ERROR: writing TIFF G4 files"},
}};

// Text of a zero-terminated field of fixed size, never reading past it.
template <std::size_t N>
QString text_of(const char (&field)[N]) {
    return QString::fromLatin1(field, static_cast<qsizetype>(strnlen(field, N)));
}

QString text_from(const char* start, std::size_t room) {
    return QString::fromLatin1(start, static_cast<qsizetype>(strnlen(start, room)));
}

// The logo, a bitmap picture, at its own size: no scaling blurs it. Its
// edges are the template's: a sunken client edge around the bitmap and, for
// a modal frame, a raised edge outside it with a pixel of face colour
// between them, as a dialog's own frame is drawn.
QWidget* make_picture(QWidget* parent, unsigned styles) {
    constexpr int modal_frame_face = 1;
    QWidget* outer = parent;
    QFrame* raised = nullptr;
    if ((styles & modal_frame) != 0) {
        raised = new QFrame(parent);
        raised->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
        outer = raised;
    }
    auto* picture = new QLabel(outer);
    if ((styles & sunken_edge) != 0) picture->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QPixmap logo(QString::fromLatin1(logo_resource));
    picture->setPixmap(logo);
    picture->setAccessibleName(QStringLiteral("VORTELANE logo"));
    const int edge = picture->frameWidth();
    picture->resize(logo.deviceIndependentSize().toSize() + QSize(2 * edge, 2 * edge));
    if (raised == nullptr) return picture;
    const int inset = raised->frameWidth() + modal_frame_face;
    picture->move(inset, inset);
    raised->resize(picture->size() + QSize(2 * inset, 2 * inset));
    return raised;
}

QString six_digits(int number) { return QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0')); }

} // namespace

// What sets the three scanning buttons apart.
struct scan_action {
    std::int32_t command;
    const char* failure; // the box when the command fails, and its caption
    const char* failure_caption;
    bool prints;     // sets the time as the validation text first
    bool reads_micr; // shows the split MICR line
    bool numbered;   // the next SCAN number; otherwise the fixed number
    const char* tiff_failure;
};

namespace {
constexpr scan_action scan_only{.command = TAVRIN_CMD_SCAN,
                                .failure = "scan command failed",
                                .failure_caption = "SCAN READ ERROR",
                                .prints = false,
                                .reads_micr = false,
                                .numbered = true,
                                .tiff_failure = "ERROR: writing tif files"};
constexpr scan_action scan_micr{.command = TAVRIN_CMD_SCAN_MICR,
                                .failure = "scan/micr command failed",
                                .failure_caption = "MICR READ ERROR",
                                .prints = false,
                                .reads_micr = true,
                                .numbered = false,
                                .tiff_failure = "ERROR: writing TIF files"};
constexpr scan_action scan_micr_print{.command = TAVRIN_CMD_SCAN_MICR_PRINT,
                                      .failure = "micr command failed",
                                      .failure_caption = "MICR READ ERROR",
                                      .prints = true,
                                      .reads_micr = true,
                                      .numbered = false,
                                      .tiff_failure = "ERROR: writing tif files"};
} // namespace

CTestAppDlg::CTestAppDlg(dialog_seams seams) : QDialog(nullptr), seams_(std::move(seams)) {
    if (seams_.boxes == nullptr) own_boxes_ = std::make_unique<qt_message_boxes>(this);
    if (seams_.viewer == nullptr) own_viewer_ = std::make_unique<xdg_open_viewer>();
    boxes_ = seams_.boxes != nullptr ? seams_.boxes : own_boxes_.get();
    viewer_ = seams_.viewer != nullptr ? seams_.viewer : own_viewer_.get();

    icon_.addFile(QString::fromLatin1(icon_resource));
    icon_.addFile(QString::fromLatin1(small_icon_resource));
    build_from_template();
    connect_buttons();
    images_folder_ = choose_images_folder(program_folder());
    set_field(images_folder_field, QDir::toNativeSeparators(images_folder_));
    fields_.value(images_folder_field)->setToolTip(QDir::toNativeSeparators(images_folder_));
}

CTestAppDlg::~CTestAppDlg() { device_notice_relay::instance().withdraw(this); }

void CTestAppDlg::build_from_template() {
    setWindowTitle(QString::fromLatin1(main_dialog.caption));
    // Caption and system menu with its close box, a fixed frame.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont font(QString::fromLatin1(main_dialog.font_family), main_dialog.font_points);
    setFont(font);
    base_units_ = base_units_of(font);
    setFixedSize(to_pixels(main_dialog.width, main_dialog.height, base_units_));

    QMap<int, QLabel*> labels;
    QMap<int, QString> name_of; // static texts that name a control
    for (const auto& c : main_dialog_controls) {
        if (c.names != no_number) name_of.insert(c.names, QString::fromLatin1(c.text));
    }

    for (const auto& c : main_dialog_controls) {
        const QString text = QString::fromLatin1(c.text);
        QWidget* w = nullptr;
        switch (c.kind) {
        case control_kind::push_button: {
            auto* b = new QPushButton(text, this);
            b->setDefault((c.styles & default_button) != 0);
            buttons_.insert(c.number, b);
            w = b;
            break;
        }
        case control_kind::picture_button: {
            auto* b = new picture_button(this);
            b->setText(text); // kept as the template has it; the picture is shown instead
            buttons_.insert(c.number, b);
            if (c.number == front_button) front_picture_ = b;
            if (c.number == back_button) back_picture_ = b;
            w = b;
            break;
        }
        case control_kind::edit: {
            auto* e = new QLineEdit(this);
            e->setFrame(true);
            e->setReadOnly((c.styles & read_only) != 0);
            fields_.insert(c.number, e);
            w = e;
            break;
        }
        case control_kind::label:
        case control_kind::text: {
            auto* l = new QLabel(text, this);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (c.kind == control_kind::label) labels.insert(c.number, l);
            w = l;
            break;
        }
        case control_kind::group_box: w = new QGroupBox(text, this); break;
        case control_kind::picture: w = make_picture(this, c.styles); break;
        }
        QRect at = to_pixels(c.at, base_units_);
        // A bitmap picture takes its bitmap's size (and its edges'), not the template's.
        if (c.kind == control_kind::picture) at.setSize(w->size());
        w->setGeometry(at);
        if (c.number != no_number) {
            w->setObjectName(QStringLiteral("control%1").arg(c.number));
            controls_.insert(c.number, w);
        }
        // A screen reader names each control as a sighted user reads it:
        // a field by its label, a picture button by the caption under it,
        // anything else by its own text.
        if (name_of.contains(c.number)) {
            w->setAccessibleName(name_of.value(c.number));
        } else if (c.kind != control_kind::picture) {
            w->setAccessibleName(text);
        }
    }
    // A label leads to its field (a mnemonic, a screen reader's relation).
    for (const auto& c : main_dialog_controls) {
        if (c.kind == control_kind::label) labels.value(c.number)->setBuddy(controls_.value(c.names));
    }

    // Position 0,0 in the template centres the dialog on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void CTestAppDlg::connect_buttons() {
    const std::array<std::pair<int, void (CTestAppDlg::*)()>, 9> handlers{{
        {1000, &CTestAppDlg::OnPrint},
        {1001, &CTestAppDlg::OnMicr},
        {1019, &CTestAppDlg::OnReset},
        {1054, &CTestAppDlg::OnScanMicr},
        {1053, &CTestAppDlg::OnScan},
        {1055, &CTestAppDlg::OnScanMicrPrint},
        {1056, &CTestAppDlg::OnFrontImage},
        {1057, &CTestAppDlg::OnBackImage},
        {1061, &CTestAppDlg::OnGetStatus},
    }};
    for (const auto& [number, handler] : handlers) {
        connect(buttons_.value(number), &QAbstractButton::clicked, this, handler);
    }
    connect(buttons_.value(ok_button), &QAbstractButton::clicked, this, &QDialog::accept);
    connect(buttons_.value(cancel_button), &QAbstractButton::clicked, this, &QDialog::reject);
}

void CTestAppDlg::show_message(const QString& text, const QString& caption, box_icon icon) {
    boxes_->show(text, caption, icon);
}

void CTestAppDlg::set_field(int number, const QString& text) {
    if (QLineEdit* edit = fields_.value(number)) {
        edit->setText(text);
        edit->setCursorPosition(0); // a long text shows its start
    }
}

// ---- Start-up and device changes

start_up CTestAppDlg::OnInitDialog() {
    // Large and small icon alike. A minimised window is drawn by the window
    // manager from this icon (and dragged with it), so the dialog paints
    // nothing of its own for that state.
    setWindowIcon(icon_);

    const QString caption = QString::fromLatin1(start_caption);
    show_message(QStringLiteral("Calling Init_Scanner"), caption, box_icon::information);
    auto& relay = device_notice_relay::instance();
    relay.set_target(this);
    if (Init_Scanner(relay.record()) == 0) {
        show_message(QStringLiteral("Device Offline"), caption, box_icon::information);
        return start_up::end_program;
    }
    show_message(QStringLiteral("Device Online"), caption, box_icon::information);
    EnableDocumentButtons(true);

    for (const auto& row : info_rows) {
        std::array<char, TAVRIN_INFO_BUFFER_SIZE> answer{};
        if (Get_Scanner_Info(row.type, answer.data()) == 1) {
            set_field(row.field,
                      text_from(answer.data() + TAVRIN_INFO_TEXT_OFFSET, answer.size() - TAVRIN_INFO_TEXT_OFFSET));
        } else if (row.type == TAVRIN_INFO_MODEL) {
            show_message(QStringLiteral("Get_Scanner_Info bad - model"), caption, box_icon::information);
        }
    }
    for (const auto& row : statistic_rows) {
        std::int32_t value = 0;
        if (Get_Scanner_Statistics(row.type, &value) == 1) {
            set_field(row.field, row.hexadecimal ? QString::asprintf("%04x", static_cast<unsigned>(value))
                                                 : QString::number(value));
        }
    }
    show_status();
    std::array<char, version_buffer_size> version{};
    if (Get_DLL_Version(version.data()) == 1) set_field(version_field, text_from(version.data(), version.size()));
    return start_up::show_dialog;
}

bool CTestAppDlg::event(QEvent* e) {
    if (e->type() == device_change_event_type()) OnDeviceChange();
    return QDialog::event(e);
}

void CTestAppDlg::OnDeviceChange() {
    const QString caption = QString::fromLatin1(device_change_caption);
    switch (Get_Scanner_Power_State()) {
    case TAVRIN_POWER_ONLINE:
        EnableDocumentButtons(true);
        show_message(QStringLiteral("Device Online"), caption, box_icon::information);
        break;
    case TAVRIN_POWER_OFFLINE:
        EnableDocumentButtons(false);
        show_message(QStringLiteral("Device Offline"), caption, box_icon::information);
        break;
    default: break; // no change, or no answer
    }
}

void CTestAppDlg::EnableDocumentButtons(bool on) {
    for (int number : document_buttons) buttons_.value(number)->setEnabled(on);
}

void CTestAppDlg::show_status() {
    std::int32_t status = 0;
    // The status is a byte the library reports signed; shown as 32 bits unsigned.
    if (Get_Scanner_Status(0, &status) == 1)
        set_field(status_field, QString::asprintf("%02x", static_cast<unsigned>(status)));
}

void CTestAppDlg::OnGetStatus() { show_status(); }

// ---- Document actions

void CTestAppDlg::ClearResults() {
    for (int field : micr_result_fields) set_field(field, QString());
    front_picture_->clear_picture();
    back_picture_->clear_picture();
    update();
}

QByteArray CTestAppDlg::BuildValidationText(const QDateTime& at) {
    // The C locale's month names and AM/PM are English in every system locale.
    const QLocale english = QLocale::c();
    QByteArray text = english.toString(at, QStringLiteral("hh:mm AP   MMMM dd, yyyy")).toLatin1();
    text.append('\r');
    return text;
}

void CTestAppDlg::ShowMicrResult(const Scan_Results& results) {
    MICR_Parsed parsed{};
    parsed.micr_status = results.micr_status;
    // A line that does not fit the record's slot is refused whole: a cut
    // line would read as another cheque.
    const std::size_t length = strnlen(results.micr_text, sizeof results.micr_text);
    if (length > TAVRIN_MICR_LINE_MAX) {
        show_message(QStringLiteral("bad micr parse"), QStringLiteral("BAD MICR"));
        return;
    }
    std::memcpy(parsed.micr_text, results.micr_text, length);
    parsed.micr_text[length] = '\0';
    switch (Parse_MICR(parsed.micr_text, 0, &parsed)) {
    case 0: show_message(QStringLiteral("bad micr parse"), QStringLiteral("BAD MICR")); break;
    case 1:
        set_field(micr_field, text_of(parsed.micr_text));
        set_field(bank_field, text_of(parsed.bank));
        set_field(account_field, text_of(parsed.account));
        set_field(check_field, text_of(parsed.check_number));
        set_field(amount_field, text_of(parsed.amount));
        set_field(routing_field, text_of(parsed.routing));
        set_field(aux_onus_field, text_of(parsed.aux_onus));
        break;
    default: break;
    }
}

QDateTime CTestAppDlg::now() const { return seams_.clock ? seams_.clock() : QDateTime::currentDateTime(); }

QString CTestAppDlg::program_folder() const {
    return seams_.program_folder ? seams_.program_folder() : QCoreApplication::applicationDirPath();
}

QString CTestAppDlg::BuildImagesFolder() {
    const QString folder = images_folder();
    // With its parents, which the user's data folder may lack; an existing
    // folder, or one that cannot be made, is passed over.
    QDir().mkpath(folder);
    return folder;
}

void CTestAppDlg::WriteImageFiles(const QString& folder, const QString& number, const QString& tiff_message) {
    // Names of any length: the library refuses those it cannot take, and
    // that failure gets the pass's own message.
    const QByteArray folder_name = QFile::encodeName(folder);
    const QByteArray number_text = number.toLatin1();
    for (const auto& pass : write_passes) {
        scan_fmt format{};
        format.file_type = pass.file_type;
        format.sides = TAVRIN_SIDES_BOTH;
        Set_Image_Data_Format(&format);
        const std::int32_t result = seams_.write_data_files
                                        ? seams_.write_data_files(folder_name.constData(), document_prefix,
                                                                  number_text.constData(), front_suffix, back_suffix)
                                        : Write_Data_Files(folder_name.constData(), document_prefix,
                                                           number_text.constData(), front_suffix, back_suffix);
        if (result == 0) continue;
        const QString caption = QStringLiteral("WRITE IMAGES");
        show_message(*pass.failure != '\0' ? QString::fromLatin1(pass.failure) : tiff_message, caption);
        if (pass.file_type == TAVRIN_FILE_TIFF_G4) {
            show_message(QString::asprintf("%08x", static_cast<unsigned>(result)), QStringLiteral("G4 Error Code Is"));
        }
        return;
    }
    LaunchViewer(QString::fromLatin1(front_suffix));
    LoadPreviews(folder, number);
}

void CTestAppDlg::LoadPreviews(const QString& folder, const QString& number) {
    const QString stem = folder + QString::fromLatin1(document_prefix) + number;
    for (const auto& [suffix, button] :
         {std::pair{front_suffix, front_picture_}, std::pair{back_suffix, back_picture_}}) {
        QPixmap preview;
        // A file that cannot be loaded leaves the button without a picture.
        if (preview.load(stem + QString::fromLatin1(suffix) + QStringLiteral(".bmp"), "BMP")) {
            button->set_picture(preview);
        } else {
            button->clear_picture();
        }
    }
}

void CTestAppDlg::LaunchViewer(const QString& side_suffix) {
    const QString file = images_folder() + QString::fromLatin1(document_prefix) + QString::fromLatin1(fixed_number) +
                         side_suffix + QStringLiteral(".tif");
    viewer_->open(file); // a viewer that cannot be started is passed over
}

void CTestAppDlg::set_validation_text() {
    // A text that is not taken is reported, and the action goes on.
    if (Set_Validation(BuildValidationText(now()).constData()) != 1) {
        show_message(QStringLiteral("validation string not set"), QStringLiteral("Validaion ERROR"));
    }
}

void CTestAppDlg::OnPrint() {
    set_validation_text();
    Scan_Results results{};
    if (Scanner_Cmd(TAVRIN_CMD_PRINT, 0, &results) != 1) {
        show_message(QStringLiteral("printing failed"), QStringLiteral("Printing ERROR"));
    }
}

void CTestAppDlg::OnMicr() {
    ClearResults();
    Scan_Results results{};
    if (Scanner_Cmd(TAVRIN_CMD_MICR, 0, &results) == 0) {
        show_message(QStringLiteral("micr command failed"), QStringLiteral("MICR READ ERROR"));
        return;
    }
    ShowMicrResult(results);
}

void CTestAppDlg::OnReset() {
    if (Reset_Scanner() != 0) {
        show_message(QStringLiteral("reset command ok"), QStringLiteral("SCANNER RESET"));
    } else {
        show_message(QStringLiteral("reset command failed"), QStringLiteral("SCANNER RESET ERROR"));
    }
}

void CTestAppDlg::run_scan(const scan_action& action) {
    ClearResults();
    if (action.prints) set_validation_text();
    Scan_Results results{};
    if (Scanner_Cmd(action.command, 0, &results) == 0) {
        show_message(QString::fromLatin1(action.failure), QString::fromLatin1(action.failure_caption));
        return;
    }
    if (action.reads_micr) ShowMicrResult(results); // whatever its outcome, the images are written
    const QString folder = BuildImagesFolder();
    QString number = QString::fromLatin1(fixed_number);
    if (action.numbered) {
        // The number is taken before any file is written: a failed write uses it up.
        document_counter_ = document_counter_ >= last_scan_number ? 1 : document_counter_ + 1;
        number = six_digits(document_counter_);
    }
    WriteImageFiles(folder, number, QString::fromLatin1(action.tiff_failure));
}

void CTestAppDlg::OnScan() { run_scan(scan_only); }

void CTestAppDlg::OnScanMicr() { run_scan(scan_micr); }

void CTestAppDlg::OnScanMicrPrint() { run_scan(scan_micr_print); }

void CTestAppDlg::OnFrontImage() { LaunchViewer(QString::fromLatin1(front_suffix)); }

void CTestAppDlg::OnBackImage() { LaunchViewer(QString::fromLatin1(back_suffix)); }

} // namespace tavrin::testapp
