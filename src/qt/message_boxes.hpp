// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's modal message boxes, with the critical icon, over the main window.

#include <QPointer>
#include <QWidget>

#include "interfaces/prompts.hpp"

namespace zmk7 {

class MessageBoxes : public Prompts {
public:
    explicit MessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    // Abort/Retry/Ignore must be chosen: Escape and the title bar's close do nothing.
    MessageChoice MessageBox(const Message& text, std::string_view title, MessageButtons buttons) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace zmk7
