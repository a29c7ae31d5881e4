// The application object: one per process, runs the main dialog.
#pragma once

#include "test_app_dlg.h"

#include <QApplication>

namespace tavrin::testapp {

class CTestApp : public QApplication {
    Q_OBJECT

public:
    CTestApp(int& argc, char** argv);

    // Runs the one dialog: its start-up sequence, then, with a scanner, the
    // dialog itself until OK, Cancel or its close box. Returns the exit
    // status, 0 in every case (the modal result is not looked at).
    int InitInstance(const dialog_seams& seams = {});
};

} // namespace tavrin::testapp
