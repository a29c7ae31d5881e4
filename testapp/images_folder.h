// Where the dialog writes its documents' image files.
#pragma once

#include <QString>

namespace tavrin::testapp {

// The folder "images" beside the program while that can be written, so a
// copied or portable program keeps its images with it; otherwise, as for a
// program installed where its users cannot write, "images" in the user's
// data folder: $XDG_DATA_HOME/tavrin_dll_test_app/images, by default
// ~/.local/share/tavrin_dll_test_app/images. Ends in '/'. Creates nothing.
QString choose_images_folder(const QString& program_folder);

} // namespace tavrin::testapp
