#include "message_boxes.h"

#include <QMessageBox>

namespace tavrin::testapp {

void qt_message_boxes::show(const QString& text, const QString& caption, box_icon icon) {
    QMessageBox box(icon == box_icon::information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, owner_);
    box.exec();
}

} // namespace tavrin::testapp
