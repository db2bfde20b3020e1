// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notices of faults that never halt polling (the record, the metrics, the broker): non-modal, and
// at most one of each kind on screen. A fault told again while its notice is up updates that notice,
// with its newest text, how many times it was told and when last, instead of opening another.

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>

namespace zmk7 {

class Notices final : public QObject {
public:
    using WallTime = std::function<QDateTime()>;

    explicit Notices(QObject* parent = nullptr, WallTime now = &QDateTime::currentDateTime);
    ~Notices() override;
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // On the window's thread. The kind is the title: one notice per title.
    void Tell(const QString& title, const QString& text);
    // The notice of `title` goes away, if one is up: its fault is over.
    void Withdraw(const QString& title);
    // The notice of `title` on screen, or null.
    QMessageBox* Shown(const QString& title) const;

private:
    struct Kind {
        QPointer<QMessageBox> box;
        int told = 0;
    };
    WallTime now_;
    std::map<QString, Kind> kinds_;
};

}  // namespace zmk7
