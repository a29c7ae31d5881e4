// A push button that shows a bitmap instead of its text: the picture sits
// against the left and bottom edges inside a sunken client edge, over a
// transparent background, cut off where it is larger than the button.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tavrin::testapp {

class picture_button final : public QAbstractButton {
    Q_OBJECT

public:
    explicit picture_button(QWidget* parent = nullptr);

    void set_picture(const QPixmap& picture);
    void clear_picture() { set_picture(QPixmap()); }
    const QPixmap& picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

} // namespace tavrin::testapp
