// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/alarm_notifier.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <utility>
#include <variant>

#include "crate/alarm_text.hpp"
#include "crate/texts.hpp"
#include "qt/phrase_text.hpp"

namespace zmk7 {

namespace {

// The service's name is its interface's name too, so it is passed twice to createMethodCall below.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The freedesktop notification service's urgency levels: 0 low, 1 normal, 2 critical.
constexpr uchar kCritical = 2;
// Let the server choose how long it stays; a critical one stays until the operator closes it.
constexpr int kServerTimeout = -1;
// The menu entry's id, which names the icon too.
const QString kDesktopEntry = QStringLiteral("org.zmk7.panel");

}  // namespace

AlarmNotifier::AlarmNotifier(QDBusConnection bus, const CrateNames& names, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), names_(names) {}

void AlarmNotifier::Report(const Event& event) {
    const auto* changed = std::get_if<event::AlarmChanged>(&event.body);
    if (changed == nullptr || !event::NewHighAlarm(*changed)) return;
    Notify(changed->alarm);
}

void AlarmNotifier::Notify(const Alarm& alarm) {
    if (!bus_.isConnected()) {
        const QString error = bus_.lastError().message();
        TellUnavailable(QStringLiteral("no D-Bus session bus") + (error.isEmpty() ? QString() : ": " + error));
        return;
    }
    // The alarm's time is cut to whole seconds, which is all the notification shows.
    const QDateTime raised = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(alarm.raised.time_since_epoch()).count());
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    // The urgency hint has to travel as a D-Bus byte, hence the uchar constant; a plain int would
    // be sent as another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kCritical));
    hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
    // The order and the types of these arguments make up the Notify signature. The 0u replaces no
    // earlier notification, so each alarm gets one of its own, and the empty list offers no action
    // buttons.
    call << QStringLiteral("zmk7") << 0u << kDesktopEntry << QString::fromStdString(AlarmText(alarm, names_))
         << FromUtf8(texts::kAlarmRaisedAt.en) + ' ' + raised.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
         << QStringList() << hints << kServerTimeout;
    // Both counters rise together, and the answer lowers only waiting_: sent_ less waiting_ and
    // shown_ is the number of calls answered with an error.
    ++sent_;
    ++waiting_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        --waiting_;
        const QDBusPendingReply<uint> reply = *answered;
        if (reply.isError())
            TellUnavailable(reply.error().message());
        else
            ++shown_;
        // The watcher is still emitting its signal here, so its deletion is left to the event
        // loop.
        answered->deleteLater();
    });
}

void AlarmNotifier::TellUnavailable(const QString& why) {
    // The flag silences repeated messages but does not stop Notify: later alarms are still tried,
    // and the flag stays set even if one of them is shown.
    if (unavailable_told_) return;
    unavailable_told_ = true;
    std::fprintf(stderr, "zmk7: no desktop notification of alarms: %s\n", qPrintable(why));
}

}  // namespace zmk7
