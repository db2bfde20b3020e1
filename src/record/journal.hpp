// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal: one line per event worth a human's eye, in journal-YYYY-MM-DD.log (local date) of the
// record directory. Routine polls are left to --trace; commands with their exact frames, status changes
// and trips, channels going offline and back, a watched crate falling silent and answering again,
// dialogs, port events, refusals and the program's start and end are written. A line about a crate names it by its
// address and its name where one is given, and a channel by its number and name; broadcasts and the program's own lines
// name none.
//
//   2026-12-22T10:14:03.125+01:00 command crate 0 ChannelOn channel 1 "@000ON  D" from button
//   2026-12-22T10:14:05.380+01:00 trip crate 5 (cathode) channel 1 (drift): On / Aut. - Fuse (43)

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "crate/crate_names.hpp"
#include "crate/crate_state.hpp"
#include "crate/event_sink.hpp"
#include "interfaces/view.hpp"
#include "record/record_file.hpp"
#include "record/record_losses.hpp"

namespace zmk7 {

// "2026-12-22T10:14:03.125+01:00": local time, milliseconds, the offset from UTC.
std::string LocalTimestamp(WallClock::time_point when);
// "2026-12-22": the local date, which names a day's files.
std::string LocalDate(WallClock::time_point when);
// The local calendar day of a moment; the local midnight that began it, or `days` days after that one.
std::chrono::sys_days LocalDay(WallClock::time_point when);
WallClock::time_point LocalMidnight(WallClock::time_point when, int days = 0);
// A day as the files name it ("2026-12-22"), and back; nothing for what is no such date.
std::string DateText(std::chrono::sys_days day);
std::optional<std::chrono::sys_days> ParseDate(std::string_view text);

class Journal final : public EventSink {
public:
    // `trouble` is told once when writing fails and once when it works again (on the writer's thread).
    // `names` (may be null) gives the crates' and channels' names, read as each line is made.
    explicit Journal(std::string directory, TroubleTeller trouble = {}, const CrateNames* names = nullptr);

    void Report(const Event& event) override;

    // Told each line as it is written, on the logic's thread: a window that follows the journal.
    void Follow(std::function<void(const std::string& line)> follower) { follower_ = std::move(follower); }

    // A line of the record's own upkeep ("record compressed ..."), stamped now; from any thread.
    void Note(const std::string& text) { file_.Add(NoteLine("record " + text)); }

    // Today's file, where the lines go.
    std::string TodaysFile() const;

    // A teller for another writer of the record (the readings log), whose lines lost on a failing disk
    // the journal tells with its own once every writer works again. The writer ends before the journal.
    LossTeller Losses(std::string one, std::string many) { return losses_.Writer(std::move(one), std::move(many)); }

    // Waits until what was reported is written, or `deadline`.
    bool Flush(std::chrono::steady_clock::time_point deadline) { return file_.Flush(deadline); }
    // Lines dropped so far because the writer did not keep up; thread-safe.
    std::uint64_t Dropped() const { return file_.Dropped(); }

private:
    static RecordLine NoteLine(const std::string& text);
    // The counts of refusals not written one by one: those whose minute is over, or all of them.
    void SayUnwrittenRefusals(WallClock::time_point when, bool all);
    void Line(WallClock::time_point when, const char* kind, const std::string& text, bool sync);
    void Snapshot(WallClock::time_point when, const event::CrateSnapshot& snapshot);
    // "crate 5 (cathode)"; "crate 5 (cathode) channel 1 (drift)".
    std::string CrateLabel(int address) const;
    std::string ChannelLabel(int address, int channel) const;
    // "crate 5 ": the crate a command is for, followed by a blank; empty for a broadcast, and for the
    // operator's command while the address box names no crate. `message`: what the operator was told.
    std::string AlarmText(const event::AlarmChanged& changed) const;
    std::string CommandCrate(const Command& command, const Message& message = {}) const;
    // Whether a client's refusal gets its own line now: the first of its crate, control and reason in a
    // minute. `crate` -1: of no crate.
    bool TakeRemoteRefusal(WallClock::time_point when, int crate, const std::string& control,
                           const std::string& reason);
    void SweepAt(WallClock::time_point at);  // the folded refusals looked at again by then

    TroubleTeller trouble_;  // before file_, whose writer may call it to the end
    const CrateNames* names_;
    std::function<void(const std::string&)> follower_;
    std::string directory_;
    RecordLosses losses_;  // before file_, which tells it
    RecordFile file_;
    // What was last written of a crate, so that only its changes are: the snapshots of several crates
    // interleave on the stream.
    struct CrateMemory {
        std::optional<std::array<bool, kCrateLamps>> lamps;
        std::array<std::optional<int>, kChannels> status{};
        std::array<bool, kChannels> offline{};
        bool silent = false;
    };
    std::map<int, CrateMemory> crates_;  // by address 0..kMaxCrateAddress: 256 at most
    // The address box as AddressChanged last told it (the crate, or none); nothing before the first.
    std::optional<std::optional<int>> box_address_;
    // A client's refused commands are folded: a line for the first of each crate, control and reason in a
    // minute, then one with how many more there were. So many kinds at once (a flood of made-up control
    // names) are folded into one count of their own.
    struct Folded {
        WallClock::time_point since;
        std::uint64_t unwritten = 0;
    };
    static constexpr std::chrono::minutes kRefusalFold{1};
    static constexpr std::size_t kRefusalKinds = 16;
    std::map<std::tuple<int, std::string, std::string>, Folded> refusals_;  // by crate, control and reason
    std::optional<Folded> other_refusals_;                                  // of kinds beyond kRefusalKinds
    std::optional<WallClock::time_point> next_refusal_sweep_;
};

}  // namespace zmk7
