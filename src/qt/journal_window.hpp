// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal window: today's journal lines, newest at the bottom, following new ones as they are
// written, with a text filter. A window of its own beside the main window.

#include <QWidget>
#include <deque>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace zmk7 {

class JournalWindow : public QWidget {
public:
    // The most lines it keeps; older ones leave the window (the file keeps them).
    static constexpr std::size_t kLinesKept = 20000;

    explicit JournalWindow(QWidget* parent = nullptr);

    // Loads the file's lines (a missing file is an empty journal), replacing what was shown.
    void Load(const std::string& file);
    // A line just written.
    void Append(const std::string& line);
    void SetFilter(const QString& text);

    // The lines shown, after the filter.
    QStringList Shown() const;

private:
    bool Passes(const QString& line) const;
    void Redraw();

    std::deque<QString> lines_;
    QLineEdit* filter_;
    QPlainTextEdit* view_;
};

}  // namespace zmk7
