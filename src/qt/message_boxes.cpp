// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/message_boxes.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>

#include "qt/language.hpp"

namespace zmk7 {

namespace {

// Escape and the title bar's close would pick Abort and end the program; the operator must choose.
class RequireChoice : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

MessageChoice MessageBoxes::MessageBox(const Message& text, std::string_view title, MessageButtons buttons) {
    const bool choose = buttons == MessageButtons::AbortRetryIgnore;
    QMessageBox box(QMessageBox::Critical, Tr(title), Rendered(text),
                    choose ? QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore : QMessageBox::Ok,
                    parent_.data());
    box.setDefaultButton(choose ? QMessageBox::Abort : QMessageBox::Ok);
    RequireChoice require_choice;
    if (choose) box.installEventFilter(&require_choice);
    switch (box.exec()) {
    case QMessageBox::Abort: return MessageChoice::Abort;
    case QMessageBox::Retry: return MessageChoice::Retry;
    case QMessageBox::Ignore: return MessageChoice::Ignore;
    default: break;
    }
    return MessageChoice::Ok;
}

}  // namespace zmk7
