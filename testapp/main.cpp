// tavrin_dll_test_app: a dialog that exercises the scanner library.
#include "test_app.h"

int main(int argc, char** argv) {
    tavrin::testapp::CTestApp app(argc, argv);
    return app.InitInstance();
}
