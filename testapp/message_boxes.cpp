#include "message_boxes.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

namespace tavrin::testapp {

int caption_room(const QString& caption, const QWidget& box) {
    // The window manager draws the caption in its own title bar, whose font
    // Qt cannot ask for: measure it bold, as title bars mostly draw it, in
    // the font Qt uses for title bars of its own.
    QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
    title_font.setBold(true);
    const QFontMetrics metrics(title_font);
    // Beside it the bar holds the window's icon and up to three buttons,
    // each about as wide as the bar is high, and a margin at each end.
    const int bar = qMax(box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box), metrics.height());
    return metrics.horizontalAdvance(caption) + 4 * bar + 2 * metrics.averageCharWidth();
}

void qt_message_boxes::show(const QString& text, const QString& caption, box_icon icon) {
    QMessageBox box(icon == box_icon::information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, owner_);
    // QMessageBox sizes itself to its text and leaves its caption only a
    // small allowance, so a short text got its caption cut in the title
    // bar. A row of the caption's width below the rest holds the box open
    // (its own layout is the one place it takes a least width from).
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(caption_room(caption, box), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

} // namespace tavrin::testapp
