// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/alarm_command.hpp"

#include <signal.h>
#include <unistd.h>

#include <QDateTime>
#include <QTimer>
#include <cstdlib>
#include <utility>
#include <variant>

#include "crate/alarm_text.hpp"

namespace zmk7 {

namespace {

// ISO 8601 in local time with its offset: 2026-12-22T10:14:03+01:00.
QString LocalIsoTime(WallClock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(since_epoch.count());
    // The offset always as +hh:mm, as the journal writes it, also where local time is UTC.
    const int offset = local.offsetFromUtc();
    // The sign is printed apart from the digits, so the division works on a positive number: an
    // offset of -12600 s becomes 210 minutes and is printed as -03:30.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// A process that is not running has pid 0, and kill() with 0 would hit the panel's own group,
// hence the test. QProcess's own kill() still reaches the command while its group does not exist
// yet.
void KillGroup(QProcess* process) {
    // The command leads a process group of its own (see Start): a script's children go with it.
    if (const qint64 pid = process->processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process->kill();
}

}  // namespace

QProcessEnvironment AlarmVariables(const event::AlarmChanged& changed, WallClock::time_point when,
                                   const CrateNames& names) {
    // An alarm without a crate or a channel leaves that variable set but empty. Channels count
    // from 0 here and from 1 for the command, so channel 0 is told as "1".
    const Alarm& alarm = changed.alarm;
    QProcessEnvironment variables;
    variables.insert(QStringLiteral("ZMK7_ALARM_STATE"), QString::fromLatin1(StateName(alarm.State())));
    variables.insert(QStringLiteral("ZMK7_ALARM_CHANGE"), QString::fromLatin1(ChangeName(changed.what)));
    variables.insert(QStringLiteral("ZMK7_ALARM_CRATE"),
                     alarm.key.crate ? QString::number(*alarm.key.crate) : QString());
    variables.insert(QStringLiteral("ZMK7_ALARM_CHANNEL"),
                     alarm.key.channel >= 0 ? QString::number(alarm.key.channel + 1) : QString());
    variables.insert(QStringLiteral("ZMK7_ALARM_KIND"), QString::fromLatin1(KindName(alarm.key.kind)));
    variables.insert(QStringLiteral("ZMK7_ALARM_PRIORITY"), QString::fromLatin1(PriorityName(alarm.priority)));
    variables.insert(QStringLiteral("ZMK7_ALARM_TEXT"), QString::fromStdString(AlarmText(alarm, names)));
    variables.insert(QStringLiteral("ZMK7_ALARM_TIME"), LocalIsoTime(when));
    return variables;
}

AlarmCommand::AlarmCommand(AlarmCommandSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), environment_(QProcessEnvironment::systemEnvironment()) {}

AlarmCommand::~AlarmCommand() {
    // Nothing of this object may run while its commands are killed and reaped.
    for (auto& [key, run] : runs_) {
        // Deleting a running QProcess waits for its end and can emit finished(); Ended would then
        // erase from runs_ under this loop and start a change that was waiting.
        run.process->disconnect(this);
        KillGroup(run.process);
        delete run.process;
    }
}

void AlarmCommand::Report(const Event& event) {
    const auto* told = std::get_if<event::AlarmChanged>(&event.body);
    // Returning before told_standing_ is touched keeps the difference for later: an alarm told as
    // raised that returns while shelved is told as returned once unshelved, and one that came and
    // went while shelved is not told.
    if (told == nullptr || told->alarm.shelved) return;
    // What the command hears is whether the alarm stands: raised, or returned. A change made while it was
    // shelved is told as it is unshelved; an acknowledgement changes nothing of it.
    const Alarm& alarm = told->alarm;
    if ((told_standing_.count(alarm.key) != 0) == alarm.active) return;
    if (alarm.active)
        told_standing_.insert(alarm.key);
    else
        told_standing_.erase(alarm.key);
    // The event that gets here may be an unshelving, so the change is rewritten in a copy to
    // raised or returned, which is what the variables then say.
    event::AlarmChanged changed_copy = *told;
    changed_copy.what = alarm.active ? AlarmChange::Raised : AlarmChange::Returned;
    const event::AlarmChanged* changed = &changed_copy;
    QProcessEnvironment variables = AlarmVariables(*changed, event.wall, *settings_.names);
    const auto running = runs_.find(changed->alarm.key);
    if (running != runs_.end()) {
        // A waiting change is overwritten, not queued: a return and a new raise during one run
        // leave only the raise to be told.
        running->second.next = std::move(variables);
        return;
    }
    Start(changed->alarm.key, variables);
}

void AlarmCommand::Start(const AlarmKey& key, const QProcessEnvironment& variables) {
    // The alarm's variables go in last and replace inherited ones of the same name.
    QProcessEnvironment environment = environment_;
    environment.insert(variables);
    auto* process = new QProcess(this);
    process->setProgram(settings_.program);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // This runs in the child between fork and exec, where only async-signal-safe calls such as
    // setpgid() are allowed.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // The run is recorded before the process starts, because Ended and TimeOut ignore a process
    // that is not the one recorded under its key.
    Run& run = runs_[key];
    run.process = process;
    run.timed_out = false;
    // As a child of the process the timer is deleted with it.
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, key, process] { TimeOut(key, process); });
    connect(process, &QProcess::finished, this, [this, key, process](int code, QProcess::ExitStatus status) {
        const auto found = runs_.find(key);
        // A command killed at the limit also reports CrashExit, so the timeout is looked at first
        // to give the right reason.
        const bool timed_out = found != runs_.end() && found->second.timed_out;
        if (timed_out)
            Ended(key, process,
                  QStringLiteral("did not end within %1 s and was killed")
                      .arg(static_cast<double>(settings_.limit.count()) / 1000.0));
        else if (status == QProcess::CrashExit)
            Ended(key, process, QStringLiteral("ended by a signal"));
        else if (code != 0)
            Ended(key, process, QStringLiteral("ended with status %1").arg(code));
        else
            Ended(key, process, QString());
    });
    // finished() does not come for a command that failed to start, so that run is ended here;
    // other errors are left to finished().
    connect(process, &QProcess::errorOccurred, this, [this, key, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Ended(key, process, QStringLiteral("could not be started: ") + process->errorString());
    });
    limit->start(settings_.limit);
    process->start();
}

void AlarmCommand::TimeOut(const AlarmKey& key, QProcess* process) {
    const auto found = runs_.find(key);
    if (found == runs_.end() || found->second.process != process) return;
    // Only marked and killed here: the run stays in runs_ until finished() arrives and Ended
    // removes it.
    found->second.timed_out = true;
    KillGroup(process);
}

void AlarmCommand::Ended(const AlarmKey& key, QProcess* process, const QString& failure) {
    const auto found = runs_.find(key);
    if (found == runs_.end() || found->second.process != process) return;
    process->disconnect(this);
    // Ended is called from the process's own signals, so the process may not be deleted on the
    // spot.
    process->deleteLater();
    // The order of the tests matters: a success leaves the counter alone, and each failure raises
    // it even when no trouble function is set.
    if (!failure.isEmpty() && failures_++ == 0 && settings_.trouble)
        settings_.trouble("the alarm command " + settings_.program.toStdString() + " " + failure.toStdString() +
                          "; further failures are only counted");
    // The waiting change is taken out before its entry goes, and the entry goes before Start makes
    // a new one under the same key.
    std::optional<QProcessEnvironment> next = std::move(found->second.next);
    runs_.erase(found);
    if (next) Start(key, *next);
}

}  // namespace zmk7
