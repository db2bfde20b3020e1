// SPDX-License-Identifier: GPL-3.0-or-later
#include "listeners/journal.hpp"

#include "logic/monitor/channel_readout.hpp"

#include <cstdio>
#include <ctime>
#include <type_traits>
#include <utility>
#include <variant>

namespace zmk7 {

namespace {

// Turns the program's events into stamped one-line journal entries and hands them to a record
// file. Report picks the wording by the event's type, and Line stamps it, shows it to the follower
// if there is one, and queues it. Some entries depend on earlier events: a command is held until
// its frame goes out, refusals of remote commands are counted within a window, and each channel's
// offline flag and last status are kept so that only changes are written. The date helpers work in
// local time, through the conversion here.
std::tm Local(WallClock::time_point when) {
    const std::time_t seconds = WallClock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

// Printable ASCII as it is; line ends and other bytes as \r \n \xHH, so that a line stays one line.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '"' || c == '\\') {
            // The quote and the backslash are escaped too, so that the closing quote and the
            // escapes written here cannot be mistaken for bytes of the text.
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            quoted += hex;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string WithoutTerminator(std::string frame) {
    // Takes off one LF at most; a CR before it stays and is shown by Quoted as \r.
    if (!frame.empty() && frame.back() == '\n') frame.pop_back();
    return frame;
}

std::string ChannelName(int channel) { return "channel " + std::to_string(channel + 1); }

const char* SourceName(CommandSource source) {
    switch (source) {
    case CommandSource::Button: return "button";
    case CommandSource::Shortcut: return "shortcut";
    case CommandSource::Remote: return "remote";
    }
    return "?";
}

const char* ChoiceName(MessageChoice choice) {
    switch (choice) {
    case MessageChoice::Abort: return "Abort";
    case MessageChoice::Retry: return "Retry";
    case MessageChoice::Ignore: return "Ignore";
    case MessageChoice::Ok: return "OK";
    }
    return "?";
}

// A line the writer adds itself, stamped when it is written.
RecordLine NoteNow(const std::string& text, bool sync) {
    // The clock is read once, so that the date and the stamp of a line agree even when it is
    // written around midnight.
    const WallClock::time_point now = WallClock::now();
    return RecordLine{LocalDate(now), LocalTimestamp(now) + " " + text, sync};
}

// The message box's text on one line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

std::string LocalTimestamp(WallClock::time_point when) {
    const std::tm local = Local(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The offset is in minutes and its sign is printed apart from its size, so that hours and
    // minutes both come out positive: -12600 seconds give -210, then 210, printed as -03:30.
    const long offset = local.tm_gmtoff / 60;
    const long minutes = offset < 0 ? -offset : offset;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%03d%c%02ld:%02ld", static_cast<int>(millis < 0 ? millis + 1000 : millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + tail;
}

std::string LocalDate(WallClock::time_point when) { return DateText(LocalDay(when)); }

// The result is the local calendar date held as a day count, not the instant at which that day
// begins; for that instant use LocalMidnight. The tm fields count years from 1900 and months from
// 0, hence the corrections.
std::chrono::sys_days LocalDay(WallClock::time_point when) {
    const std::tm local = Local(when);
    return std::chrono::sys_days(std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                                             std::chrono::month(unsigned(local.tm_mon + 1)),
                                                             std::chrono::day(unsigned(local.tm_mday))});
}

// `days` counts from the local day of `when`: 0 gives the midnight that day began with, 1 the
// following one, a negative number an earlier one. From 31 January, 1 makes tm_mday 32, which
// comes out as 1 February.
WallClock::time_point LocalMidnight(WallClock::time_point when, int days) {
    std::tm local = Local(when);
    // mktime carries a day past the month's end over, and finds the offset of that moment (DST).
    local.tm_mday += days;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // The flag copied from `when` may not hold on the target day; -1 leaves it to mktime, where a
    // stale one could put the result an hour off.
    local.tm_isdst = -1;
    return WallClock::from_time_t(std::mktime(&local));
}

std::string DateText(std::chrono::sys_days day) {
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
    return text;
}

std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
    int year = 0;
    unsigned month = 0, day = 0;
    // The view need not end in a null, so sscanf gets a copy. What follows the day is ignored, and
    // single-digit months and days are accepted.
    if (std::sscanf(std::string(text).c_str(), "%4d-%2u-%2u", &year, &month, &day) != 3) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // Rejects numbers that fit the pattern but name no day, such as 2023-02-30.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

// directory_ takes a copy because the parameter is then moved into the options of file_. Members
// are initialised in the order of their declaration, so directory_ has to be declared before
// file_.
Journal::Journal(std::string directory, TroubleTeller trouble)
    : trouble_(std::move(trouble)),
      directory_(directory),
      file_(RecordFile::Options{
          std::move(directory),
          "journal-",
          ".log",
          4096,
          [this](Trouble kind, const std::string& what) {
              // The callback holds `this`, so the journal must stay at its address for as long as
              // file_ may call it.
              if (trouble_) trouble_(kind, what);
          },
          [](const std::string& file, std::size_t cut) {
              return NoteNow("journal " + file + " ended in a partial line: " + std::to_string(cut) + " bytes cut away",
                             false);
          },
          [](std::uint64_t dropped) {
              return NoteNow("dropped " + std::to_string(dropped) + " journal lines: the writer fell behind", true);
          },
          [] { return NoteNow("journal writing works again", false); },
          {}}) {}

void Journal::SayUnwrittenRefusals(WallClock::time_point when) {
    if (refusals_unwritten_ == 0) return;
    // The count is set back to zero as it is read, so that the same refusals are not reported
    // twice.
    Line(when, "refused",
         std::to_string(std::exchange(refusals_unwritten_, 0)) + " more remote commands, not written one by one",
         false);
}

RecordLine Journal::NoteLine(const std::string& text) { return NoteNow(text, false); }

void Journal::Line(WallClock::time_point when, const char* kind, const std::string& text, bool sync) {
    RecordLine line{LocalDate(when), LocalTimestamp(when) + " " + kind + " " + text, sync};
    // The follower comes first because the next line moves the text away.
    if (follower_) follower_(line.text);
    file_.Add(std::move(line));
}

// Goes by the clock now, not by the last line written. The prefix and suffix repeat those given to
// file_ in the constructor, so change them together.
std::string Journal::TodaysFile() const { return directory_ + "/journal-" + LocalDate(WallClock::now()) + ".log"; }

void Journal::Report(const Event& event) {
    const WallClock::time_point when = event.wall;
    // An event type without a branch below leaves no line. A `return` in a branch leaves only the
    // visitor.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::ProgramStarted>) {
                Line(when, "start",
                     "zmk7 " + e.version + " on " + e.port + ", record in " + e.record_directory + ", as " + e.user +
                         " on " + e.host + ", remote commands " + (e.remote_commands ? "enabled" : "disabled"),
                     true);
            } else if constexpr (std::is_same_v<T, event::ProgramEnded>) {
                // Refusals still counted would otherwise be lost, as no later refusal comes to
                // bring them out.
                SayUnwrittenRefusals(when);
                Line(when, "end", e.reason, true);
            } else if constexpr (std::is_same_v<T, event::PortOpened>) {
                Line(when, "port", e.device + " open", false);
            } else if constexpr (std::is_same_v<T, event::PortFailed>) {
                Line(when, "port", e.device + " cannot be opened: " + e.reason, true);
            } else if constexpr (std::is_same_v<T, event::CommandTaken>) {
                // Nothing is written yet: the line waits for FrameSent, which supplies the bytes.
                // A command taken before then replaces this one.
                command_ = Pending{e.operation, e.channel, e.source};
            } else if constexpr (std::is_same_v<T, event::FrameSent>) {
                // A frame that no taken command is waiting for is not journalled.
                if (!command_) return;
                std::string text = command_->operation;
                if (command_->channel >= 0) text += " " + ChannelName(command_->channel);
                text += " " + Quoted(WithoutTerminator(e.frame)) + " from " + SourceName(command_->source);
                Line(when, e.broadcast ? "broadcast" : "command", text, true);
                // Only the first frame after a command is written as that command's; later ones
                // find nothing pending.
                command_.reset();
            } else if constexpr (std::is_same_v<T, event::CommandRefused>) {
                std::string text = e.operation;
                if (e.channel >= 0) text += " " + ChannelName(e.channel);
                Line(when, "refused", text + ": " + OneLine(e.message), true);
                // Without this, the next frame sent could be journalled under the refused
                // command's name.
                command_.reset();
            } else if constexpr (std::is_same_v<T, event::RemoteCommandRefused>) {
                // A client sending refused commands without end must not fill the disk: ten lines a
                // second at most, and how many more there were.
                if (!refusal_window_ || when - *refusal_window_ >= std::chrono::seconds(1)) {
                    // The window opens with a refusal, not on the clock's second. With the limit
                    // at ten, 25 refusals within a second give ten lines and a count of 15; the
                    // first refusal a second or more after the window opened writes "15 more",
                    // then its own line. Until then, or the program's end, the count waits.
                    SayUnwrittenRefusals(when);
                    refusal_window_ = when;
                    refusals_in_window_ = 0;
                }
                if (refusals_in_window_ >= kRefusalsASecond) {
                    ++refusals_unwritten_;
                    return;
                }
                ++refusals_in_window_;
                Line(when, "refused", Quoted(e.control) + " " + Quoted(e.payload) + " from remote: " + e.reason, true);
            } else if constexpr (std::is_same_v<T, event::BrokerLost>) {
                Line(when, "broker", e.broker + ": " + e.reason, true);
            } else if constexpr (std::is_same_v<T, event::NoAnswer>) {
                Line(when, "dialog", "no answer to " + Quoted(WithoutTerminator(e.frame)) + ": " + ChoiceName(e.choice),
                     true);
            } else if constexpr (std::is_same_v<T, event::ChannelOffline>) {
                // The range check guards the array index, and a channel already offline is not
                // reported again until a readout has brought it back.
                if (e.channel < 0 || e.channel >= kChannels || offline_[e.channel]) return;
                offline_[e.channel] = true;
                Line(when, "offline", ChannelName(e.channel), true);
            } else if constexpr (std::is_same_v<T, event::ReadoutDecoded>) {
                if (e.channel < 0 || e.channel >= kChannels) return;
                // Comes before the status check, so that a channel's return is written even when
                // its status is missing or unchanged.
                if (offline_[e.channel]) {
                    offline_[e.channel] = false;
                    Line(when, "online", ChannelName(e.channel), true);
                }
                if (!e.status || status_[e.channel] == e.status) return;
                // A channel with no earlier status counts as having had no faults, so one already
                // present at the first reading is written as a trip.
                const int before = status_[e.channel].value_or(0);
                status_[e.channel] = e.status;
                char byte[8];
                std::snprintf(byte, sizeof byte, "%02X", *e.status & 0xFF);
                // Only a fault bit that was clear before makes a trip. If one fault is joined by a
                // second, the line is a trip; if one of the two then clears, it is a plain status
                // line.
                const bool tripped = (*e.status & kChannelFaultBits & ~before) != 0;
                // "Off / Man. - " with no fault ends in a blank, which the line need not keep.
                std::string words = e.status_text;
                while (!words.empty() && words.back() == ' ') words.pop_back();
                Line(when, tripped ? "trip" : "status", ChannelName(e.channel) + ": " + words + " (" + byte + ")",
                     tripped);
            }
        },
        event.body);
}

}  // namespace zmk7
