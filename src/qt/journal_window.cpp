// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/journal_window.hpp"

#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextStream>
#include <QVBoxLayout>

namespace zmk7 {

JournalWindow::JournalWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), filter_(new QLineEdit(this)), view_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("JournalWindow"));
    setWindowTitle(QStringLiteral("Journal - ZMK7"));
    resize(900, 480);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setClearButtonEnabled(true);
    view_->setObjectName(QStringLiteral("lines"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setMaximumBlockCount(int(kLinesKept));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(filter_);
    layout->addWidget(view_);
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { SetFilter(text); });
}

void JournalWindow::Load(const std::string& file) {
    lines_.clear();
    QFile journal(QString::fromStdString(file));
    if (journal.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&journal);
        in.setEncoding(QStringConverter::Utf8);
        while (!in.atEnd()) {
            lines_.push_back(in.readLine());
            if (lines_.size() > kLinesKept) lines_.pop_front();
        }
    }
    Redraw();
}

void JournalWindow::Append(const std::string& line) {
    const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    lines_.push_back(text);
    if (lines_.size() > kLinesKept) lines_.pop_front();
    if (!Passes(text)) return;
    // Following the newest only while the operator has not scrolled up to read.
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_bottom = bar->value() == bar->maximum();
    view_->appendPlainText(text);
    if (at_bottom) bar->setValue(bar->maximum());
}

void JournalWindow::SetFilter(const QString& text) {
    if (filter_->text() != text) filter_->setText(text);
    Redraw();
}

bool JournalWindow::Passes(const QString& line) const {
    const QString wanted = filter_->text().trimmed();
    return wanted.isEmpty() || line.contains(wanted, Qt::CaseInsensitive);
}

void JournalWindow::Redraw() {
    QStringList shown;
    for (const QString& line : lines_)
        if (Passes(line)) shown.push_back(line);
    view_->setPlainText(shown.join(QLatin1Char('\n')));
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

QStringList JournalWindow::Shown() const {
    QStringList shown = view_->toPlainText().split(QLatin1Char('\n'));
    if (shown.size() == 1 && shown.front().isEmpty()) shown.clear();
    return shown;
}

}  // namespace zmk7
