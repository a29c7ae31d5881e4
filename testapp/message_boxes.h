// Every message the dialog gives goes through this one interface: the
// program shows modal message boxes owned by the dialog, tests record them.
#pragma once

#include <QString>

class QWidget;

namespace tavrin::testapp {

enum class box_icon { none, information };

class message_boxes {
public:
    virtual ~message_boxes() = default;
    // Shows the message with a single OK button and returns once it is
    // closed. Events, device notices among them, are still delivered
    // meanwhile, so another box may open over this one.
    virtual void show(const QString& text, const QString& caption, box_icon icon) = 0;
};

// The least width a box needs to show `caption` whole in its title bar.
int caption_room(const QString& caption, const QWidget& box);

// QMessageBox, modal and owned by `owner`, wide enough for its caption.
class qt_message_boxes final : public message_boxes {
public:
    explicit qt_message_boxes(QWidget* owner) : owner_(owner) {}
    void show(const QString& text, const QString& caption, box_icon icon) override;

private:
    QWidget* owner_;
};

} // namespace tavrin::testapp
