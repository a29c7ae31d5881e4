/*
 * Starts xdg-open as a detached process; true means it started, not that an image appeared.
 */
#include "viewer.h"

#include <QProcess>
#include <QStringList>

namespace tavrin::testapp {

bool xdg_open_viewer::open(const QString& file) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{file});
}

} // namespace tavrin::testapp
