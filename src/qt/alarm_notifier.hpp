// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Each new high alarm as a desktop notification: an org.freedesktop.Notifications.Notify call on the
// session bus, critical, made without waiting for its answer. Without a bus, or without the service on
// it, there are none, said once a run on standard error.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"

namespace zmk7 {

class AlarmNotifier final : public QObject, public EventSink {
public:
    // `bus` is the session bus, or in a test a bus of its own; `names` outlives the notifier.
    AlarmNotifier(QDBusConnection bus, const CrateNames& names, QObject* parent = nullptr);

    void Report(const Event& event) override;

    // The calls made, those still waiting for their answer, and those the service took.
    int Sent() const { return sent_; }
    int Waiting() const { return waiting_; }
    int Shown() const { return shown_; }
    // No notification can be shown: said once on standard error.
    bool Unavailable() const { return unavailable_told_; }

private:
    void Notify(const Alarm& alarm);
    void TellUnavailable(const QString& why);

    QDBusConnection bus_;
    const CrateNames& names_;
    int sent_ = 0;
    int waiting_ = 0;
    int shown_ = 0;
    bool unavailable_told_ = false;
};

}  // namespace zmk7
