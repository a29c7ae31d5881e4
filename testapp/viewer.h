// Opening an image file in the system's image viewer.
#pragma once

#include <QString>

namespace tavrin::testapp {

class image_viewer {
public:
    virtual ~image_viewer() = default;
    // Starts the viewer on `file` and returns at once; false when it could
    // not be started. The viewer runs on its own and is never waited for.
    virtual bool open(const QString& file) = 0;
};

// xdg-open, detached, with the file as the one argument of its argument
// vector: no shell sees the name, so spaces and shell characters in the
// program's folder stay part of the file name.
class xdg_open_viewer final : public image_viewer {
public:
    bool open(const QString& file) override;
};

} // namespace tavrin::testapp
