// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's alarm command: a program run for each alarm raised and each return, not shelved, with
// the alarm in ZMK7_ALARM_* variables. Run directly (no shell), its input closed and its output
// discarded, at most one at a time per alarm and for at most a time limit; a change that comes while
// its alarm's command runs waits, only the latest one, and is run once that command ends.

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "crate/alarm.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_sink.hpp"

namespace zmk7 {

// A command that runs longer is killed, with whatever it started.
inline constexpr std::chrono::seconds kAlarmCommandLimit{10};

struct AlarmCommandSettings {
    QString program;  // an executable file
    const CrateNames* names = nullptr;
    std::chrono::milliseconds limit = kAlarmCommandLimit;
    // Told the first failure of the run (cannot start, a status other than 0, killed at the limit).
    std::function<void(const std::string& what)> trouble;
};

// The variables the command gets for `changed`, which happened at `when`.
QProcessEnvironment AlarmVariables(const event::AlarmChanged& changed, WallClock::time_point when,
                                   const CrateNames& names);

class AlarmCommand final : public QObject, public EventSink {
public:
    explicit AlarmCommand(AlarmCommandSettings settings, QObject* parent = nullptr);
    ~AlarmCommand() override;
    AlarmCommand(const AlarmCommand&) = delete;
    AlarmCommand& operator=(const AlarmCommand&) = delete;

    void Report(const Event& event) override;

    // Commands running now, and those that failed so far this run.
    int Running() const { return static_cast<int>(runs_.size()); }
    int Failures() const { return failures_; }

private:
    struct Run {
        QProcess* process = nullptr;
        bool timed_out = false;
        std::optional<QProcessEnvironment> next;  // the latest change that came while it ran
    };
    void Start(const AlarmKey& key, const QProcessEnvironment& variables);
    void Ended(const AlarmKey& key, QProcess* process, const QString& failure);
    void TimeOut(const AlarmKey& key, QProcess* process);

    const AlarmCommandSettings settings_;
    const QProcessEnvironment environment_;  // the panel's own, which the alarm's variables join
    std::map<AlarmKey, Run> runs_;
    // The alarms the command was last told stand: a shelved alarm's change is told once it is unshelved.
    std::set<AlarmKey> told_standing_;
    int failures_ = 0;
};

}  // namespace zmk7
