// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/notices.hpp"

#include <utility>

#include "crate/texts.hpp"
#include "qt/phrase_text.hpp"

namespace zmk7 {

Notices::Notices(QObject* parent, WallTime now) : QObject(parent), now_(std::move(now)) {}

Notices::~Notices() {
    for (auto& [title, kind] : kinds_) delete kind.box.data();
}

void Notices::Tell(const QString& title, const QString& text) {
    Kind& kind = kinds_[title];
    // A notice the operator closed is gone with its count (hidden until its deletion): the next fault opens
    // a new one.
    if (kind.box == nullptr || kind.box->isHidden()) {
        kind.told = 0;
        kind.box = new QMessageBox(QMessageBox::Warning, title, text);
        kind.box->setWindowModality(Qt::NonModal);
        kind.box->setAttribute(Qt::WA_DeleteOnClose);
    }
    ++kind.told;
    if (kind.told == 1) {
        kind.box->setText(text);
    } else {
        kind.box->setText(text + FromUtf8(texts::kNoticeRepeated)
                                     .arg(kind.told)
                                     .arg(QLocale::c().toString(now_().time(), QStringLiteral("HH:mm:ss"))));
    }
    // Shown again, not raised: a repeat takes no focus from the operator's window.
    kind.box->show();
}

void Notices::Withdraw(const QString& title) {
    const auto kind = kinds_.find(title);
    if (kind == kinds_.end()) return;
    if (kind->second.box) kind->second.box->close();
    kinds_.erase(kind);
}

QMessageBox* Notices::Shown(const QString& title) const {
    const auto kind = kinds_.find(title);
    return kind == kinds_.end() ? nullptr : kind->second.box.data();
}

}  // namespace zmk7
