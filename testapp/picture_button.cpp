#include "picture_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionFocusRect>

namespace tavrin::testapp {

namespace {
constexpr int edge_width = 2; // the sunken client edge
}

picture_button::picture_button(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
}

void picture_button::set_picture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

QSize picture_button::sizeHint() const {
    return picture_.isNull() ? QSize(2 * edge_width, 2 * edge_width)
                             : picture_.deviceIndependentSize().toSize() + QSize(2 * edge_width, 2 * edge_width);
}

void picture_button::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inside = rect().adjusted(edge_width, edge_width, -edge_width, -edge_width);
    if (!picture_.isNull()) {
        painter.save();
        painter.setClipRect(inside);
        const QSize size = picture_.deviceIndependentSize().toSize();
        painter.drawPixmap(QPoint(inside.left(), inside.bottom() + 1 - size.height()), picture_);
        painter.restore();
    }
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.state |= QStyle::State_Sunken;
    if (isDown()) frame.state |= QStyle::State_On;
    frame.lineWidth = edge_width;
    frame.midLineWidth = 0;
    frame.frameShape = QFrame::Panel;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = inside.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace tavrin::testapp
