// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/journal.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "crate/message.hpp"
#include "crate/texts.hpp"
#include "crate/values.hpp"

namespace zmk7 {

namespace {

// Breaks a time down in the process's time zone. The result is the caller's own copy, since
// localtime_r fills the struct it is given and not a shared one.
std::tm Local(WallClock::time_point when) {
    const std::time_t seconds = WallClock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

// Writes one byte as four characters, two upper-case hex digits after \x: 0x1B becomes \x1B and
// 0x07 becomes \x07.
void AppendEscapedByte(std::string& to, unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    to += hex;
}

// The length of the well-formed UTF-8 sequence that `text` begins with; 0 if it begins with none
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte without a length check, so `text` must not be empty; both loops that
    // call this stop before the end of their text.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Starts as the full continuation range. The four special leads below narrow one end of it,
    // and this alone keeps out overlong forms, surrogates and values past the last code point.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte, narrower after some leads
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would spell U+0000 in three bytes; from A0 on, the value is at least U+0800 and
        // really needs three. ED followed by A0 or more would be a surrogate, hence the upper
        // bound of 9F. The F0 and F4 bounds below work the same way for four bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Left over are 80 to BF, which only continue a sequence, C0 and C1, which could only
        // begin overlong forms, and F5 to FF, which lie beyond the last code point.
        return 0;
    }
    // The size test has to come first: it stops the evaluation before byte(1) could read past the
    // end of a sequence cut short.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// Printable text as it is; line ends, control characters and bytes that are not UTF-8 as \r \n \xHH,
// so that a line stays one line of text.
std::string Quoted(std::string_view text) {
    // Walks the text one sequence at a time. Each round appends something and moves on by at least
    // one byte, so malformed input cannot stall the loop, and the next sequence is looked for
    // right after a bad byte.
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        // A multi-byte character is copied whole. Going on byte by byte would find its
        // continuation bytes as strays and escape them.
        if (length > 1) {
            quoted.append(text.substr(i, length));
            i += length;
            continue;
        }
        if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '"' || c == '\\') {
            // The backslash is doubled so that the output is unambiguous: four typed characters
            // \x07 come out as \\x07, while a real byte 07 comes out as \x07. Escaping the quote
            // keeps the closing one recognisable.
            quoted += '\\';
            quoted += c;
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            AppendEscapedByte(quoted, byte);
        } else {
            quoted += c;
        }
        ++i;
    }
    return quoted + "\"";
}

// A line's text with each byte that is not part of well-formed UTF-8 as \xHH: device names, reasons,
// file names and clients' words come from outside, and one stray byte makes the file binary to grep.
std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    // Text that has been through Quoted passes unchanged, because its escapes are plain ASCII.
    // Line breaks pass too, being well-formed one-byte sequences; OneLine and Quoted are what
    // removes those.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            AppendEscapedByte(valid, static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            valid.append(text.substr(i, length));
            i += length;
        }
    }
    return valid;
}

// Takes off a single final line feed, since it ends nearly every frame and says nothing. Whatever
// stands before it, a carriage return included, stays for Quoted to show.
std::string WithoutTerminator(std::string frame) {
    if (!frame.empty() && frame.back() == '\n') frame.pop_back();
    return frame;
}

const char* ChoiceName(MessageChoice choice) {
    switch (choice) {
    case MessageChoice::Abort: return "Abort";
    case MessageChoice::Retry: return "Retry";
    case MessageChoice::Ignore: return "Ignore";
    case MessageChoice::Ok: return "OK";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// A line the writer adds itself, stamped when it is written.
RecordLine NoteNow(const std::string& text, bool sync) {
    // The clock is read once, so the date and the stamp cannot fall on different days when the
    // note is made around midnight.
    const WallClock::time_point now = WallClock::now();
    return RecordLine{LocalDate(now), LocalTimestamp(now) + " " + ValidUtf8(text), sync, now};
}

// Whether a file's first bytes are a journal's: a line that begins with a stamp and a blank, or the
// start of one that a killed process left partial.
bool BeginsAsJournal(std::string_view begin) {
    // A pattern and not a sample: each 0 stands for a digit, the + for either sign, and the rest
    // for itself. It has to follow what LocalTimestamp writes plus the blank after it; a change to
    // the stamp there needs the same change here, or the journal's own files would no longer be
    // recognised.
    static constexpr std::string_view kShape = "0000-00-00T00:00:00.000+00:00 ";
    // Without a line feed, find gives npos and the minimum becomes the whole length, which then
    // means that the first line is not finished.
    const std::size_t first_line = std::min(begin.find('\n'), begin.size());
    // A short first line is refused only when it is complete: "2024-05" at the end of the data may
    // be a stamp cut short, while "2024-05" followed by a line feed can never become one. Empty
    // data passes as well, as the loop below then has nothing to compare.
    if (first_line < kShape.size() && first_line < begin.size()) return false;
    for (std::size_t i = 0; i < std::min(kShape.size(), begin.size()); ++i) {
        const char c = begin[i];
        const bool fits = kShape[i] == '0'   ? c >= '0' && c <= '9'
                          : kShape[i] == '+' ? c == '+' || c == '-'
                                             : c == kShape[i];
        if (!fits) return false;
    }
    return true;
}

// A message's text on one line: its line breaks become blanks.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

// Gives, for example, 2024-05-01T09:30:00.250+02:00. strftime writes the part up to the seconds,
// and the milliseconds and the offset with its colon are added by hand. The offset is the one in
// force at `when`, so stamps on either side of a clock change still order correctly.
std::string LocalTimestamp(WallClock::time_point when) {
    const std::tm local = Local(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff counts seconds east of UTC. The sign is split off before dividing so that hours
    // and minutes both print as positive numbers: -12600 gives -210 minutes, then 210, then
    // -03:30.
    const long offset = local.tm_gmtoff / 60;
    const long minutes = offset < 0 ? -offset : offset;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%03d%c%02ld:%02ld", static_cast<int>(millis < 0 ? millis + 1000 : millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + tail;
}

std::string LocalDate(WallClock::time_point when) { return DateText(LocalDay(when)); }

// The sys_days here holds the calendar date that the local clock shows, not a moment in UTC. A
// time shortly after local midnight thus belongs to the new local day even where UTC is still on
// the old one. tm counts years from 1900 and months from 0, so 124 and 4 become May 2024.
std::chrono::sys_days LocalDay(WallClock::time_point when) {
    const std::tm local = Local(when);
    return std::chrono::sys_days(std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                                             std::chrono::month(unsigned(local.tm_mon + 1)),
                                                             std::chrono::day(unsigned(local.tm_mday))});
}

// Midnight at the start of the local day `days` after that of `when`: 0 is the day's own midnight
// and -1 the one before. From 31 January, 1 gives day 32, which mktime turns into 1 February.
// Adding multiples of 24 hours instead would miss midnight across a clock change.
WallClock::time_point LocalMidnight(WallClock::time_point when, int days) {
    std::tm local = Local(when);
    // mktime carries a day past the month's end over, and finds the offset of that moment (DST).
    local.tm_mday += days;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // The field still tells whether summer time held at `when`. Left as it was, it could put the
    // result an hour off on a day with the other offset; -1 makes mktime work it out.
    local.tm_isdst = -1;
    return WallClock::from_time_t(std::mktime(&local));
}

// Pads every field with zeros, so the dates of four-digit years sort as text in the order of time.
std::string DateText(std::chrono::sys_days day) {
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
    return text;
}

// Reads three numbers joined by hyphens. The fields may be shorter than their full width, and what
// follows the day is not looked at, so a date with a suffix behind it parses too.
std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
    int year = 0;
    unsigned month = 0, day = 0;
    // The copy into a string is needed because sscanf reads up to a terminating zero, which a
    // string_view need not have.
    if (std::sscanf(std::string(text).c_str(), "%4d-%2u-%2u", &year, &month, &day) != 3) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // Without this test 2023-02-29 would not fail: the conversion to sys_days would quietly roll
    // it over to 1 March.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

// The order of the members matters here. directory_ takes a copy because the parameter is later
// moved into the file's options, and losses_ hands its writer to those options, so both must be
// declared before file_. The callbacks keep `this`, so the journal must stay where it was built.
// `names` is only pointed to: it may be null, otherwise it has to outlive the journal.
Journal::Journal(std::string directory, TroubleTeller trouble, const CrateNames* names)
    : trouble_(std::move(trouble)),
      names_(names),
      directory_(directory),
      losses_([this](const std::string& text, WallClock::time_point when) {
          // Goes straight to the file and not through Line, so follower_ does not get these lines.
          // The stamp is the time passed in, not the time of writing.
          file_.Add(RecordLine{LocalDate(when), LocalTimestamp(when) + " record " + text, true, when});
      }),
      file_([&] {
          RecordFile::Options options;
          options.directory = std::move(directory);
          options.prefix = "journal-";
          options.suffix = ".log";
          // trouble_ is looked at when the trouble comes, so a journal made without a teller just
          // drops the news.
          options.trouble = [this](Trouble kind, const std::string& what) {
              if (trouble_) trouble_(kind, what);
          };
          options.repaired = [](const std::string& file, std::size_t cut) {
              return NoteNow("journal " + file + " ended in a partial line: " + std::to_string(cut) + " bytes cut away",
                             false);
          };
          options.dropped = [](std::uint64_t dropped) {
              return NoteNow("dropped " + std::to_string(dropped) + " journal lines: the writer fell behind", true);
          };
          options.ours = BeginsAsJournal;
          options.losses = losses_.Writer("journal line", "journal lines");
          return options;
      }()) {}

// Writes the counts of remote refusals that were folded instead of written. Each fold holds the
// time it began and how many repeats came since; once kRefusalFold has passed, a count above 0
// becomes one line. There is no timer: Report calls this with every event, so a count waits for
// the next event of whatever kind. `all` ends every fold early, for the last lines of a run.
void Journal::SayUnwrittenRefusals(WallClock::time_point when, bool all) {
    // A wall clock set back ends the minutes that began after it.
    if (!all && next_refusal_sweep_ && when < *next_refusal_sweep_ && when >= *next_refusal_sweep_ - kRefusalFold)
        return;
    // Cleared before the walk because SweepAt only ever moves the time earlier; an old value would
    // stay for good. Each fold that remains sets it again through `later`, so it ends up as the
    // earliest one due.
    next_refusal_sweep_.reset();
    const auto due = [&](const Folded& folded) {
        // A fold that seems to begin in the future means that the clock went back; waiting for its
        // end could hold the count for as long as the clock was moved.
        return all || when < folded.since || when - folded.since >= kRefusalFold;
    };
    const auto later = [&](const Folded& folded) { SweepAt(folded.since + kRefusalFold); };
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        Folded& folded = it->second;
        if (!due(folded)) {
            later(folded);
            ++it;
            continue;
        }
        if (folded.unwritten == 0) {
            // A kind that stayed quiet for its whole fold is forgotten. Its next refusal is
            // written in full again, and its place counts no longer towards kRefusalKinds.
            it = refusals_.erase(it);
            continue;
        }
        // With a fold of one minute: a refusal at 10:00:00 is written in full and 40 repeats
        // follow; the first event after 10:01:00 writes "40 more since" with the stamp of
        // 10:00:00, and counting starts again from that event's time. A crate of -1 in the key
        // stands for none, and is left out of the line.
        const auto& [crate, control, reason] = it->first;
        Line(when, "refused",
             (crate < 0 ? std::string() : CrateLabel(crate) + " ") + Quoted(control) +
                 " from remote: " + OneLine(reason) + ": " + std::to_string(folded.unwritten) + " more since " +
                 LocalTimestamp(folded.since),
             false);
        // A flood that goes on is told again a minute from now.
        folded = Folded{when, 0};
        later(folded);
        ++it;
    }
    if (other_refusals_) {
        // No test for a count of 0 is needed, as this fold is only made together with its first
        // refusal. It is dropped after its line and not restarted; the next refusal that finds no
        // room makes a new one.
        if (due(*other_refusals_)) {
            Line(when, "refused",
                 std::to_string(other_refusals_->unwritten) + " more remote commands of other kinds since " +
                     LocalTimestamp(other_refusals_->since),
                 false);
            other_refusals_.reset();
        } else {
            later(*other_refusals_);
        }
    }
}

RecordLine Journal::NoteLine(const std::string& text) { return NoteNow(text, false); }

std::string Journal::CrateLabel(int address) const {
    return names_ != nullptr ? names_->Label(address) : "crate " + std::to_string(address);
}

// Channels are counted from 0 in the code and from 1 on paper: index 0 becomes "channel 1", with
// the name in brackets if there is one.
std::string Journal::ChannelLabel(int address, int channel) const {
    std::string label = "channel " + std::to_string(channel + 1);
    if (names_ != nullptr)
        if (const std::string name = names_->Channel(address, channel); !name.empty()) label += " (" + name + ")";
    return label;
}

// "crate 5 (cathode) channel 1: trip Fuse, high, raised: now active-unacknowledged", with who acted,
// the reason and the fault's own words where there are any.
std::string Journal::AlarmText(const event::AlarmChanged& changed) const {
    const Alarm& alarm = changed.alarm;
    // An alarm without a crate is the panel's own. A negative channel means that the alarm
    // concerns the crate as a whole, so no channel is named.
    std::string text = alarm.key.crate ? CrateLabel(*alarm.key.crate) : std::string("panel");
    if (alarm.key.crate && alarm.key.channel >= 0) text += " " + ChannelLabel(*alarm.key.crate, alarm.key.channel);
    std::string kind = KindName(alarm.key.kind);
    std::replace(kind.begin(), kind.end(), '_', ' ');
    text += ": " + kind;
    if (alarm.key.fault) text += std::string(" ") + FaultName(*alarm.key.fault);
    text += std::string(", ") + PriorityName(alarm.priority) + ", " + ChangeName(changed.what);
    if (!changed.user.empty()) text += " by " + changed.user + "@" + changed.host;
    if (changed.what == AlarmChange::Shelved) text += " until " + LocalTimestamp(alarm.shelved_until);
    if (!changed.reason.empty()) text += ": " + Quoted(OneLine(changed.reason));
    text += std::string(": now ") + StateName(alarm.State());
    // The detail goes only with the raising; later lines on the same alarm give just the change
    // and the new state.
    if (changed.what == AlarmChange::Raised && !alarm.detail.empty()) text += ": " + OneLine(alarm.detail);
    return text;
}

namespace {

// "800.0 V": tenths as the operator reads a voltage.
std::string Volts(int tenths) { return TenthsText(tenths) + " V"; }

}  // namespace

// The label ends in a blank so that it can be put before other text, and is empty where no crate
// is meant; Report also takes that emptiness as "no crate" when it folds refusals. box_address_
// has two levels: unset until an address is reported, then set but holding nothing when the box
// names no crate. A remote command carries its own crate, so the box has no say in it.
std::string Journal::CommandCrate(const Command& command, const Message& message) const {
    if (IsBroadcast(command.kind)) return {};
    // The operator's command is for the crate the box names: with none named, the crate it carries is none.
    if (command.source != CommandSource::Remote &&
        ((box_address_ && !*box_address_) || message.text == texts::kNoAddress))
        return {};
    return CrateLabel(command.crate) + " ";
}

// Both the date and the stamp come from the event's time, so an event handled just after midnight
// still belongs to the day it happened. `sync` asks for the line to be forced to disk, and is kept
// for lines that are rare or must survive a crash.
void Journal::Line(WallClock::time_point when, const char* kind, const std::string& text, bool sync) {
    RecordLine line{LocalDate(when), LocalTimestamp(when) + " " + kind + " " + ValidUtf8(text), sync, when};
    // The follower has to come first, because the line is moved into the file's queue right after.
    if (follower_) follower_(line.text);
    file_.Add(std::move(line));
}

std::string Journal::TodaysFile() const {
    const std::string today = directory_ + "/journal-" + LocalDate(WallClock::now());
    // A foreign file of today's name sent the lines to a "-N" one.
    const std::string written = file_.Path();
    return written.starts_with(today) ? written : today + ".log";
}

// Turns an event into at most one line of its own, apart from Snapshot, which can write two.
// Overdue refusal counts are written first, so they stand before the event that brought them out,
// and TakeRemoteRefusal relies on that having happened. An event type without a branch below
// leaves no line.
void Journal::Report(const Event& event) {
    const WallClock::time_point when = event.wall;
    SayUnwrittenRefusals(when, false);
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::ProgramStarted>) {
                Line(when, "start",
                     "zmk7 " + e.version + " on " + e.port + ", record in " + e.record_directory + ", as " + e.user +
                         " on " + e.host + ", remote commands: " + e.remote_commands,
                     true);
            } else if constexpr (std::is_same_v<T, event::ProgramEnded>) {
                // Ends the folds whose time is not over yet, as no later event would bring their
                // counts out. It comes before the "end" line so that this stays the last of the
                // run.
                SayUnwrittenRefusals(when, true);
                Line(when, "end", e.reason, true);
            } else if constexpr (std::is_same_v<T, event::PortOpened>) {
                Line(when, "port", e.device + " open", false);
            } else if constexpr (std::is_same_v<T, event::PortLost>) {
                Line(when, "port", e.device + " lost its line", true);
            } else if constexpr (std::is_same_v<T, event::PortFailed>) {
                Line(when, "port", e.device + " cannot be opened: " + OneLine(e.reason), true);
            } else if constexpr (std::is_same_v<T, event::CommandSent>) {
                // A negative channel marks a command for the whole crate, and a broadcast names no
                // crate at all.
                const Command& c = e.command;
                std::string text = IsBroadcast(c.kind) ? std::string() : CrateLabel(c.crate) + " ";
                text += OperationName(c.kind);
                if (c.channel >= 0) text += " " + ChannelLabel(c.crate, c.channel);
                text += " " + Quoted(WithoutTerminator(e.frame)) + " from " + SourceName(c.source);
                // A ramp's steps come a few a second; its start, end and cancellation are synced lines.
                Line(when, IsBroadcast(c.kind) ? "broadcast" : "command", text, c.source != CommandSource::Ramp);
            } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                const Command& c = e.command;
                const std::string crate = CommandCrate(c, e.message);
                std::string what = OperationName(c.kind);
                if (c.channel >= 0) what += " " + ChannelLabel(c.crate, c.channel);
                // Only remote refusals are folded; those from the panel are each written. The key
                // uses the client's own control name if there is one, else the operation with its
                // channel, and the payload is no part of it: the same refused control with
                // changing values is one kind. The return leaves only the lambda, with nothing
                // after it to miss.
                if (c.source == CommandSource::Remote &&
                    !TakeRemoteRefusal(when, crate.empty() ? -1 : c.crate,
                                       c.client_control.empty() ? what : c.client_control, e.reason))
                    return;
                std::string text =
                    crate +
                    (c.client_control.empty() ? what : Quoted(c.client_control) + " " + Quoted(c.client_payload));
                text += " from " + std::string(SourceName(c.source)) + ": " + OneLine(e.reason);
                if (!e.message.empty()) text += ": " + OneLine(SourceText(e.message));
                Line(when, "refused", text, true);
            } else if constexpr (std::is_same_v<T, event::CommandWaiting>) {
                Line(when, "waiting",
                     CommandCrate(e.command) + OperationName(e.command.kind) + " from " + SourceName(e.command.source) +
                         ": " + e.reason,
                     true);
            } else if constexpr (std::is_same_v<T, event::RemoteCommandRefused>) {
                // Here the crate is not known, so -1 goes into the key and the control name alone
                // tells the commands apart.
                if (!TakeRemoteRefusal(when, -1, e.control, e.reason)) return;
                Line(when, "refused", Quoted(e.control) + " " + Quoted(e.payload) + " from remote: " + e.reason, true);
            } else if constexpr (std::is_same_v<T, event::RampChanged>) {
                // Returns before any text is built: the SET of a step already has its "command"
                // line when it is sent.
                if (e.what == event::RampChange::Stepped) return;
                const std::string about = CrateLabel(e.crate) + " " + ChannelLabel(e.crate, e.channel) + ": ";
                std::string text;
                switch (e.what) {
                case event::RampChange::Started:
                    text = "from " + Volts(e.from_tenths) + " to " + Volts(e.target_tenths) + " at " +
                           PlainDecimal(e.rate) + " V/s, from " + SourceName(e.source);
                    break;
                case event::RampChange::Retargeted:
                    text = "at " + Volts(e.at_tenths) + ", now to " + Volts(e.target_tenths) + " at " +
                           PlainDecimal(e.rate) + " V/s, from " + SourceName(e.source);
                    break;
                case event::RampChange::Reached: text = "reached " + Volts(e.target_tenths); break;
                case event::RampChange::Cancelled:
                    text = "cancelled at " + Volts(e.at_tenths) + " on the way to " + Volts(e.target_tenths) + ": " +
                           e.why;
                    break;
                case event::RampChange::Stepped: break;
                }
                Line(when, "ramp", about + text, true);
            } else if constexpr (std::is_same_v<T, event::TripLatched>) {
                const std::string about = CrateLabel(e.crate) + " " + ChannelLabel(e.crate, e.channel) + ": ";
                Line(when, "latch",
                     about + FaultName(e.fault) +
                         (e.action == "none" ? std::string(" set at the first reading, no action taken")
                                             : ", action " + e.action) +
                         "; kept off until cleared",
                     true);
            } else if constexpr (std::is_same_v<T, event::TripCleared>) {
                Line(when, "latch",
                     CrateLabel(e.crate) + " " + ChannelLabel(e.crate, e.channel) + ": cleared by " + e.user + "@" +
                         e.host,
                     true);
            } else if constexpr (std::is_same_v<T, event::ProcedureChanged>) {
                if (e.what == event::ProcedureChange::Seen) return;
                const std::string name = Quoted(OneLine(e.name));
                // `step` counts from 0, so the first of five reads "step 1/5".
                const std::string place = "step " + std::to_string(e.step + 1) + "/" + std::to_string(e.steps);
                std::string text;
                switch (e.what) {
                case event::ProcedureChange::Started: text = "begins, " + std::to_string(e.steps) + " steps"; break;
                case event::ProcedureChange::Step: text = place + ": " + OneLine(e.step_text); break;
                case event::ProcedureChange::Log: text = "log: " + OneLine(e.text); break;
                case event::ProcedureChange::StepFailed: text = place + " failed: " + OneLine(e.text); break;
                case event::ProcedureChange::Paused: text = "paused at " + place; break;
                case event::ProcedureChange::Resumed: text = "resumed at " + place; break;
                case event::ProcedureChange::Confirming: text = place + " asks the operator: " + OneLine(e.text); break;
                case event::ProcedureChange::Succeeded: text = "succeeded"; break;
                case event::ProcedureChange::Failed: text = "failed: " + OneLine(e.text); break;
                case event::ProcedureChange::Aborted: text = "aborted: " + OneLine(e.text); break;
                case event::ProcedureChange::Seen: break;
                }
                Line(when, "procedure", name + " " + text, true);
            } else if constexpr (std::is_same_v<T, event::SnapshotRestored>) {
                std::string crates;
                for (int crate : e.crates) crates += (crates.empty() ? "" : ", ") + std::to_string(crate);
                std::string text = "from " + Quoted(OneLine(e.file)) + " by " + e.user + "@" + e.host +
                                   (e.crates.size() == 1 ? ", crate " : ", crates ") +
                                   (crates.empty() ? std::string("none") : crates) + ": ";
                if (e.failures.empty()) {
                    text += "every command went out";
                } else {
                    // Each failure adds a blank, its text and a semicolon, and the last semicolon
                    // is taken off again: two failures a and b give "2 failed: a; b". The list is
                    // not empty in this branch, so the character removed is that semicolon.
                    text += std::to_string(e.failures.size()) + " failed:";
                    for (const std::string& failure : e.failures) text += " " + OneLine(failure) + ";";
                    text.pop_back();
                }
                Line(when, "restore", text, true);
            } else if constexpr (std::is_same_v<T, event::AlarmChanged>) {
                Line(when, "alarm", AlarmText(e), true);
            } else if constexpr (std::is_same_v<T, event::BrokerLost>) {
                Line(when, "broker", e.broker + ": " + e.reason, true);
            } else if constexpr (std::is_same_v<T, event::BrokerBack>) {
                Line(when, "broker", e.broker + ": connected again", true);
            } else if constexpr (std::is_same_v<T, event::NoAnswer>) {
                Line(when, "dialog",
                     (e.crate ? CrateLabel(*e.crate) + ": " : std::string()) + "no answer to " +
                         Quoted(WithoutTerminator(e.frame)) + ": " + ChoiceName(e.choice),
                     true);
            } else if constexpr (std::is_same_v<T, event::PollingSwitched>) {
                Line(when, "polling", e.on ? "on (Start down)" : "off (Start up)", true);
            } else if constexpr (std::is_same_v<T, event::AddressChanged>) {
                Line(when, "address",
                     e.address ? "crate " + std::to_string(*e.address)
                               : std::string("none: the box holds no crate address"),
                     true);
                // Remembered for CommandCrate. An empty address is stored as well and sets the
                // outer level, which keeps "the box names no crate" apart from "nothing reported
                // yet".
                box_address_ = e.address;
            } else if constexpr (std::is_same_v<T, event::CrateSnapshot>) {
                Snapshot(when, e);
            }
        },
        event.body);
}

// Keeps the earliest time asked for. Every fold made or kept must pass through here, or the quick
// return in SayUnwrittenRefusals would overlook it.
void Journal::SweepAt(WallClock::time_point at) {
    if (!next_refusal_sweep_ || at < *next_refusal_sweep_) next_refusal_sweep_ = at;
}

// Decides whether a remote refusal gets a line of its own: true for the first of its kind in a
// fold, false when it was only counted. Crate, control and reason together make the kind, so the
// same control refused for another reason is written anew.
bool Journal::TakeRemoteRefusal(WallClock::time_point when, int crate, const std::string& control,
                                const std::string& reason) {
    // A client sending refused commands without end must not fill the disk, each line synced to it; the
    // folds whose minute is over were told as the event came.
    auto key = std::make_tuple(crate, control, reason);
    if (const auto it = refusals_.find(key); it != refusals_.end()) {
        ++it->second.unwritten;
        return false;
    }
    // Bounds both memory and lines when a client makes up a new name each time. Kinds beyond
    // kRefusalKinds share one count without names, until a sweep drops a quiet kind and makes
    // room.
    if (refusals_.size() >= kRefusalKinds) {
        if (!other_refusals_) other_refusals_ = Folded{when, 0};
        ++other_refusals_->unwritten;
        SweepAt(when + kRefusalFold);
        return false;
    }
    // Starts at 0 because the caller writes this refusal itself; only the repeats are counted.
    refusals_.emplace(std::move(key), Folded{when, 0});
    SweepAt(when + kRefusalFold);
    return true;
}

// Writes what changed and not what was read: each update is compared with what crates_ remembers
// of that address, and an equal one leaves no line. `update` tells which part of the state is new,
// and only that part is looked at.
void Journal::Snapshot(WallClock::time_point when, const event::CrateSnapshot& e) {
    const int address = e.state.address;
    // The address is an index into crates_, so one outside its range has to be turned away before
    // the next line.
    if (address < 0 || address > kMaxCrateAddress) return;
    CrateMemory& memory = crates_[address];
    const std::string crate = CrateLabel(address);
    if (e.update == CrateUpdate::Silence) {
        if (memory.silent == e.state.silent) return;
        memory.silent = e.state.silent;
        if (memory.silent)
            Line(when, "silent", crate + ": no answer", true);
        else
            Line(when, "answering", crate, true);
        return;
    }
    const int channel = e.channel;
    if (e.update == CrateUpdate::Status && e.state.status) {
        const CrateStatus& status = *e.state.status;
        std::array<bool, kCrateLamps> lit{};
        for (int i = 0; i < kCrateLamps; ++i) lit[i] = status.Lit(static_cast<CrateLamp>(i));
        // Before the first status nothing is remembered, and an empty optional equals no array, so
        // the first status always gets a line. That line lists every lamp; later ones only those
        // that changed, such as one lamp's "off".
        if (memory.lamps == lit) return;
        std::string text;
        for (int i = 0; i < kCrateLamps; ++i) {
            if (memory.lamps && (*memory.lamps)[i] == lit[i]) continue;
            if (!text.empty()) text += ", ";
            text += std::string(LampName(static_cast<CrateLamp>(i))) + (lit[i] ? " on" : " off");
        }
        memory.lamps = lit;
        Line(when, "lamps", crate + ": " + text, false);
        return;
    }
    // Guards the per-channel arrays below. It stands after the silence and lamp branches because
    // those concern the whole crate and do not use the channel.
    if (channel < 0 || channel >= kChannels) return;
    const std::string about = crate + " " + ChannelLabel(address, channel);
    if (e.update == CrateUpdate::Offline) {
        // Only the first report of a channel being offline is written; the flag stays up until a
        // reading takes it down.
        if (memory.offline[channel]) return;
        memory.offline[channel] = true;
        Line(when, "offline", about, true);
        return;
    }
    if (e.update != CrateUpdate::Reading || !e.state.channels[channel].reading) return;
    const ChannelReading& reading = *e.state.channels[channel].reading;
    // Any reading proves the channel is back, even one without a status, so this comes before the
    // status test. A return with a changed status writes "online" first and then the status.
    if (memory.offline[channel]) {
        memory.offline[channel] = false;
        Line(when, "online", about, true);
    }
    if (!reading.status || memory.status[channel] == reading.status->byte) return;
    // Taken before the memory is overwritten. A channel never read before is compared as if its
    // byte had been 0, so the first reading is judged by the same rule as later ones.
    const ChannelStatus before = ChannelStatusOf(memory.status[channel].value_or(0));
    memory.status[channel] = reading.status->byte;
    const bool tripped = reading.status->TrippedSince(before);
    char byte[8];
    // The mask keeps the value to two digits, which is what the small buffer is meant for: 10
    // prints as 0A.
    std::snprintf(byte, sizeof byte, "%02X", reading.status->byte & 0xFF);
    // Only a trip is synced to disk; ordinary status changes can wait for the writer.
    Line(when, tripped ? "trip" : "status", about + ": " + ChannelStatusWords(*reading.status) + " (" + byte + ")",
         tripped);
}

}  // namespace zmk7
