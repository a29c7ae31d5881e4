#include "images_folder.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace tavrin::testapp {

namespace {

bool writable_folder(const QFileInfo& folder) { return folder.isDir() && folder.isWritable() && folder.isExecutable(); }

} // namespace

QString choose_images_folder(const QString& program_folder) {
    QString beside = program_folder;
    if (!beside.endsWith(QLatin1Char('/'))) beside += QLatin1Char('/');
    beside += QStringLiteral("images");
    // A folder already there must take files itself; a missing one is made
    // in the program's folder, which must take it.
    const QFileInfo images(beside);
    if (images.exists() ? writable_folder(images) : writable_folder(QFileInfo(program_folder)))
        return beside + QLatin1Char('/');
    // The application's name makes the last part of this path.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Without a home folder there is nowhere better: the writes then fail
    // with their messages.
    if (data.isEmpty()) return beside + QLatin1Char('/');
    return data + QStringLiteral("/images/");
}

} // namespace tavrin::testapp
