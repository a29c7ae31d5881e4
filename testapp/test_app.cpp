#include "test_app.h"

#include "dialog_template.h"
#include "version.h"

#include <QIcon>

namespace tavrin::testapp {

// Qt widgets draw in the platform's own style and host no embedded
// controls: nothing to turn on for either.
CTestApp::CTestApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(application_name));
    setApplicationVersion(QString::fromLatin1(application_version));
    setWindowIcon(QIcon(QString::fromLatin1(icon_resource)));
}

int CTestApp::InitInstance(const dialog_seams& seams) {
    CTestAppDlg dialog(seams);
    // Without a scanner the start-up ends the program before the dialog shows.
    if (dialog.OnInitDialog() == start_up::end_program) return 0;
    dialog.exec();
    return 0;
}

} // namespace tavrin::testapp
