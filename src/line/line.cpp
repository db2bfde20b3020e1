// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/line.hpp"

#include <algorithm>
#include <utility>

#include "crate/texts.hpp"
#include "crate/values.hpp"
#include "line/command_table.hpp"
#include "line/entries.hpp"
#include "protocol/channel_readout.hpp"
#include "protocol/command_text.hpp"
#include "protocol/crate_status.hpp"
#include "ramp/ramp_step.hpp"

namespace zmk7 {

namespace {

// Keeps the poll timer off while the tick runs, so that no tick starts inside another's event pumping.
class TimerHeldOff {
public:
    explicit TimerHeldOff(LineHost& host) : host_(host) { host_.SetTimerEnabled(false); }
    ~TimerHeldOff() {
        if (!program_ended_) host_.SetTimerEnabled(true);
    }
    TimerHeldOff(const TimerHeldOff&) = delete;
    TimerHeldOff& operator=(const TimerHeldOff&) = delete;
    void ProgramEnded() { program_ended_ = true; }

private:
    LineHost& host_;
    bool program_ended_ = false;
};

bool NotAllOff(const Command& command) { return command.kind != CommandKind::AllOff; }

// A watched crate that failed this many exchanges in a row (one try each) is "no answer", and is then
// visited this seldom: a dead crate costs the line almost nothing.
constexpr int kSilentAfterFailures = 3;
constexpr Duration kSilentVisitEvery = std::chrono::seconds(10);
// 10 bits a character at 4800 baud.
constexpr Duration kCharacterTime = std::chrono::microseconds(2084);
// A watched exchange not yet measured: its frame, a reply of this many characters, and a turnaround.
constexpr int kStateReplyCharacters = 10;
constexpr int kReadReplyCharacters = 30;
constexpr Duration kTurnaround = std::chrono::milliseconds(10);
// What a timer comes late by, and what one exchange takes more than the last: kept free before the tick.
constexpr Duration kGapMargin = std::chrono::milliseconds(5);
constexpr Duration kLongestExpectedExchange = kPollInterval - 2 * kGapMargin;
bool OperatorSource(CommandSource source) {
    return source == CommandSource::Button || source == CommandSource::Shortcut;
}
bool PanelSource(CommandSource source) { return source == CommandSource::Ramp || source == CommandSource::Trip; }

using ramp::RateToward;

bool InTenths(const std::optional<int>& tenths) { return tenths && *tenths >= 0 && *tenths <= 9999; }

// What no button could give: a crate the address field cannot name, a channel the crate has not, a
// voltage four tenths digits cannot hold.
std::optional<std::string> Malformed(const Command& c) {
    if (!IsBroadcast(c.kind) && (c.crate < 0 || c.crate > kMaxCrateAddress)) return "no such crate";
    if (IsPerChannel(c.kind) && (c.channel < 0 || c.channel >= kChannels)) return "no such channel";
    if ((ValuesOf(c.kind) >= 1 && !InTenths(c.tenths)) || (ValuesOf(c.kind) >= 2 && !InTenths(c.high_tenths)))
        return "no voltage from 0.0 to 999.9";
    return std::nullopt;
}

// A notice's template filled with the values it names.
Message Filled(std::string_view text, const std::vector<std::string>& values) {
    std::vector<Message> args;
    for (const std::string& value : values) args.push_back(Value(value));
    return Text(text, std::move(args));
}

}  // namespace

MessageChoice BoxWatch::MessageBox(const Message& text, std::string_view title, MessageButtons buttons) {
    struct Up {
        int& depth;
        explicit Up(int& d) : depth(d) { ++depth; }
        ~Up() { --depth; }
    } up(depth_);
    if (shown_) shown_();
    return prompts_.MessageBox(text, title, buttons);
}

Line::Line(Port& port, EventLoop& loop, Prompts& prompts, LineEcho& echo, LineHost& host, Access access,
           const EventStream* events)
    : loop_(loop),
      host_(host),
      access_(access),
      events_(events),
      boxes_(prompts),
      link_(port, loop, boxes_, echo, events),
      queue_(events) {
    link_.SetHooks(this);
    // An ALL OFF waiting when a box comes up goes out under it: the line is between tries while it waits.
    boxes_.OnBox([this] {
        SendWaitingAllOff();
        ForgetRounds();
    });
}

Command Line::AllOffFrom(CommandSource source) const {
    Command command;
    command.kind = CommandKind::AllOff;
    command.source = source;
    command.issued = loop_.Now();
    return command;
}

void Line::SendWaitingAllOff() {
    if (slot_ && slot_->kind == CommandKind::AllOff) {
        const Pending press = *std::exchange(slot_, std::nullopt);
        AllOffAtOnce(AllOffFrom(press.source));
    }
    if (std::optional<Command> all_off = queue_.TakeAllOff()) AllOffAtOnce(std::move(*all_off));
}

void Line::AllOffNow(CommandSource source) { AllOffAtOnce(AllOffFrom(source)); }

void Line::Begin() {
    address_text_ = host_.AddressText();
    address_ = ParseCrateAddress(address_text_);
    polling_ = host_.PollingOn();
}

void Line::SetWatched(std::vector<int> crates) {
    std::sort(crates.begin(), crates.end());
    crates.erase(std::unique(crates.begin(), crates.end()), crates.end());
    crates.erase(std::remove_if(crates.begin(), crates.end(), [](int c) { return c < 0 || c > kMaxCrateAddress; }),
                 crates.end());
    watched_ = std::move(crates);
    std::erase_if(watch_, [this](const auto& entry) {
        return !std::binary_search(watched_.begin(), watched_.end(), entry.first);
    });
    next_watched_ = 0;
}

int Line::PendingCode() const { return slot_ ? CodeOf(slot_->kind, slot_->channel) : 0; }

const CrateState* Line::State(int address) const {
    const auto found = crates_.find(address);
    return found == crates_.end() ? nullptr : &found->second;
}

void Line::NoteNewLine(bool failed) {
    link_.NoteNewLine(failed);
    if (!failed) SendOwedAllOff();
}

void Line::Press(CommandKind kind, int channel, CommandSource source) {
    if (kind == CommandKind::AllOff && boxes_.BoxUp()) {
        AllOffAtOnce(AllOffFrom(source));
        return;
    }
    // A press only leaves its kind for the next dispatch, replacing any still waiting but ALL OFF.
    if (slot_ && slot_->kind == CommandKind::AllOff) return;
    slot_ = Pending{kind, IsPerChannel(kind) ? channel : -1, source};
}

bool Line::Submit(Command command) {
    command.issued = loop_.Now();
    if (!IsPerChannel(command.kind)) command.channel = -1;
    std::optional<std::string> why = Malformed(command);
    if (!why) why = access_.Refusal(command.source, command.kind);
    // Given while the operator is asked about its silent crate: it would go out after Ignore. A watched
    // crate that is "no answer" would hold the line for all of its tries, the main crate's polls with it.
    if (!why && NotAllOff(command) && ((boxes_.BoxUp() && silent_crate_ == command.crate) || Silent(command.crate)))
        why = DidNotAnswer(command.crate);
    if (why) {
        queue_.Refuse(command, *why);
        return false;
    }
    if (command.kind == CommandKind::AllOff && boxes_.BoxUp()) {
        AllOffAtOnce(std::move(command));
        return true;
    }
    return queue_.Push(std::move(command));
}

// The tick's exchanges are for the crate the address box named as it began: the box naming another, or
// none, while one waits gives that exchange up and the rest of the tick with it.
class Line::WatchAddress {
public:
    WatchAddress(Line& line, const std::optional<int>& address) : link_(line.link_) {
        link_.SetWanted([&host = line.host_, &address] { return ParseCrateAddress(host.AddressText()) == address; });
    }
    ~WatchAddress() { link_.SetWanted(nullptr); }
    WatchAddress(const WatchAddress&) = delete;
    WatchAddress& operator=(const WatchAddress&) = delete;

private:
    Link& link_;
};

void Line::Tick() {
    // The timer came while the spare time's exchange was on the line: the tick runs once it is over.
    if (between_ticks_) {
        tick_due_ = true;
        return;
    }
    RunTimedTick();
    tick_due_ = false;
    FillGap(loop_.Now() + kPollInterval);
    if (!std::exchange(tick_due_, false)) return;
    // Filling the gap after this tick too could keep the handler from ever returning, when each gap ends late.
    RunTimedTick();
}

void Line::RunTimedTick() {
    TimerHeldOff timer(host_);
    try {
        read_this_tick_.clear();
        RunTick();
        TakeTripActions();
        RunRamps();
    } catch (const EndOfProgram&) {
        timer.ProgramEnded();
        throw;
    }
}

void Line::FillGap(Instant due) {
    if (watched_.empty()) return;
    struct Between {
        bool& flag;
        explicit Between(bool& f) : flag(f) { flag = true; }
        ~Between() { flag = false; }
    } between(between_ticks_);
    for (;;) {
        // Pressed while the exchange was on the line: it goes out now, before a tick come due meanwhile.
        if (slot_ || queue_.AllOffWaiting()) {
            if (!DispatchBetweenTicks()) return;
            continue;
        }
        if (tick_due_ || !host_.PollingOn()) return;
        const Instant now = loop_.Now();
        const auto fits = [&](const Visit& visit) {
            return now + link_.WaitBeforeNextFrame() + ExchangeTime(visit.step) + kGapMargin <= due;
        };
        PruneVisits();
        if (visits_.empty() && !StartVisit(now)) return;
        std::size_t next = 0;
        if (!fits(visits_[0])) {
            // A READ that does not fit may leave room for the next crate's STATE, which is shorter.
            if (visits_[0].step == 0) return;
            if (visits_.size() < 2 && !StartVisit(now)) return;
            if (visits_[1].step != 0 || !fits(visits_[1])) return;
            next = 1;
        }
        if (!RunWatched(visits_[next])) return;
        TakeTripActions();
    }
}

bool Line::DispatchBetweenTicks() {
    const bool all_off = (slot_ && slot_->kind == CommandKind::AllOff) || (!slot_ && queue_.AllOffWaiting());
    // Pressed for the crate the box named at the tick: one the box no longer names waits for the tick.
    if (!all_off && ParseCrateAddress(host_.AddressText()) != address_) return false;
    std::optional<int> address = address_;
    const WatchAddress watch(*this, address);
    if (const std::optional<Pending> press = std::exchange(slot_, std::nullopt)) {
        if (press->kind == CommandKind::AllOff) queue_.Cancel("cancelled by ALL OFF", NotAllOff);
        DispatchPress(*press, address);
    } else if (std::optional<Command> client_all_off = queue_.TakeAllOff()) {
        Send(*client_all_off, true);
    }
    return true;
}

void Line::PruneVisits() {
    // A poll under way goes on, unless its crate is watched no more or the box names it now.
    std::erase_if(visits_, [this](const Visit& visit) {
        return !std::binary_search(watched_.begin(), watched_.end(), visit.crate) || visit.crate == address_;
    });
}

bool Line::StartVisit(Instant now) {
    for (std::size_t n = 0; n < watched_.size(); ++n) {
        const std::size_t place = (next_watched_ + n) % watched_.size();
        const int crate = watched_[place];
        WatchedCrate& watched = watch_[crate];
        // The crate the box names is polled by the tick: never twice in a round.
        if (crate == address_) {
            watched.last_round.reset();
            continue;
        }
        if (std::any_of(visits_.begin(), visits_.end(), [crate](const Visit& v) { return v.crate == crate; })) continue;
        if (watched.next_visit && now < *watched.next_visit) continue;
        next_watched_ = (place + 1) % watched_.size();
        visits_.push_back(Visit{crate, 0});
        return true;
    }
    return false;
}

void Line::EndVisit(int crate) {
    std::erase_if(visits_, [crate](const Visit& visit) { return visit.crate == crate; });
}

bool Line::RunWatched(const Visit visit) {
    const int crate = visit.crate;
    const bool state_step = visit.step == 0;
    const std::string text = state_step ? StateText(crate) : ReadText(crate, visit.step - 1);
    const Instant started = loop_.Now() + link_.WaitBeforeNextFrame();
    // What the quickest such exchange took, less two characters: the port is read only from then on. A reply
    // that came sooner is read then, and the shorter time is taken for the next. Not the last one's time: a
    // slow answer once would hold every later reply unread as long, and so timed as slow.
    const std::optional<Duration>& quickest = state_step ? quickest_state_ : quickest_read_;
    const Duration shortest = quickest ? *quickest - 2 * kCharacterTime : Duration::zero();
    const WatchedReply reply = link_.WatchedExchange(text, crate, shortest);
    if (reply.outcome == WatchedOutcome::NotSent) return false;
    // Watched no more since the frame went out: what it brought would make the listeners take the crate
    // for watched again.
    if (!std::binary_search(watched_.begin(), watched_.end(), crate)) {
        EndVisit(crate);
        watch_.erase(crate);
        return true;
    }
    if (reply.outcome == WatchedOutcome::Failed) {
        const bool silent = NoteFailure(crate);
        if (state_step || silent) {
            EndVisit(crate);
            watch_[crate].last_round.reset();
        } else {
            // A channel that did not answer keeps what it showed, as in the tick after Ignore: the poll goes
            // on with the next one.
            NextStep(crate, visit.step - 1);
        }
        return true;
    }
    const Duration took = loop_.Now() - started;
    (state_step ? state_time_ : read_time_) = took;
    std::optional<Duration>& quickest_so_far = state_step ? quickest_state_ : quickest_read_;
    quickest_so_far = std::min(quickest_so_far.value_or(took), took);
    CrateState& state = crates_[crate];
    state.address = crate;
    state.last_reply = loop_.Now();
    state.stale_after = WatchedStaleAfter(crate);
    WatchedCrate& watched = watch_[crate];
    watched.failures = 0;
    watched.next_visit.reset();
    if (state.silent) SetSilent(state, false);
    int channel = visit.step - 1;
    if (state_step) {
        state.status = DecodeStatus(reply.payload);
        Publish(CrateUpdate::Status, -1, state, false);
        for (int c = 0; c < kChannels; ++c) {
            if (state.status->channel_ready[c]) continue;
            state.channels[c] = ChannelState{true, std::nullopt};
            Publish(CrateUpdate::Offline, c, state, false);
        }
    } else {
        state.channels[channel] = ChannelState{false, DecodeRead(reply.payload)};
        Publish(CrateUpdate::Reading, channel, state, false);
    }
    NextStep(crate, channel);
    return true;
}

void Line::NextStep(int crate, int channel) {
    const CrateState& state = crates_[crate];
    // The next ready channel, or the poll is whole.
    do {
        ++channel;
    } while (channel < kChannels && !state.status->channel_ready[channel]);
    if (channel >= kChannels) {
        VisitDone(crate);
        return;
    }
    // Found again: what the event loop ran meanwhile may have changed the polls under way.
    for (Visit& under_way : visits_)
        if (under_way.crate == crate) under_way.step = channel + 1;
}

bool Line::NoteFailure(int crate) {
    WatchedCrate& watched = watch_[crate];
    ++watched.failures;
    if (watched.failures < kSilentAfterFailures) return false;
    watched.next_visit = loop_.Now() + kSilentVisitEvery;
    queue_.Cancel(DidNotAnswer(crate), [crate](const Command& c) { return NotAllOff(c) && c.crate == crate; });
    CrateState& state = crates_[crate];
    state.address = crate;
    if (!state.silent) SetSilent(state, true);
    return true;
}

void Line::VisitDone(int crate) {
    EndVisit(crate);
    WatchedCrate& watched = watch_[crate];
    const Instant now = loop_.Now();
    if (watched.last_round) {
        const Duration period = now - *watched.last_round;
        watched.period = watched.period ? (*watched.period * 3 + period) / 4 : period;
    }
    watched.last_round = now;
    crates_[crate].stale_after = WatchedStaleAfter(crate);
}

void Line::ForgetRounds() {
    for (auto& [crate, watched] : watch_) watched.last_round.reset();
}

Duration Line::ExchangeTime(int step) const {
    const std::optional<Duration>& measured = step == 0 ? state_time_ : read_time_;
    // No more than a gap just begun holds: a crate that once answered slowly is still visited, and timed again.
    if (measured) return std::min(*measured, kLongestExpectedExchange);
    // Both command texts are nine characters; the frame adds its checksum and LF.
    const int characters = 9 + 2 + (step == 0 ? kStateReplyCharacters : kReadReplyCharacters);
    return characters * kCharacterTime + kTurnaround;
}

Duration Line::WatchedStaleAfter(int crate) const {
    // Until two whole polls were timed: half a second a crate watched.
    Duration period = static_cast<long>(watched_.size()) * std::chrono::milliseconds(500);
    if (const auto found = watch_.find(crate); found != watch_.end() && found->second.period)
        period = *found->second.period;
    return std::max<Duration>(2 * period, 2 * kPollInterval);
}

void Line::SetSilent(CrateState& state, bool silent) {
    state.silent = silent;
    Publish(CrateUpdate::Silence, -1, state, state.address == address_);
}

void Line::RunTick() {
    std::optional<int> address;
    const WatchAddress watch(*this, address);
    try {
        queue_.Expire(loop_.Now());
        SendOwedAllOff();
        // The crate polled, commanded and shown in this tick is the one the box names now.
        address_text_ = host_.AddressText();
        address = ParseCrateAddress(address_text_);
        if (address != address_) {
            Report(events_, event::AddressChanged{address});
            address_ = address;
        }
        host_.ShowAddressValid(address.has_value());
        const bool polling = host_.PollingOn();
        if (polling != polling_) {
            polling_ = polling;
            Report(events_, event::PollingSwitched{polling, address});
        }
        if (!polling) ForgetRounds();
        if (address && polling) PollCrate(*address);
    } catch (...) {
        // A command left pending would go out long after the operator gave it.
        slot_.reset();
        throw;
    }
    // Given up for another crate: the next tick polls it and sends it the command pending, but ALL OFF,
    // which names no crate and goes now.
    const bool all_off_pressed = slot_ && slot_->kind == CommandKind::AllOff;
    if (link_.Abandoned() && !all_off_pressed) return;
    // What a trip calls for goes before any command waiting, but the operator's ALL OFF.
    if (!all_off_pressed) {
        link_.SetWanted(nullptr);
        TakeTripActions();
        link_.SetWanted([&host = host_, address] { return ParseCrateAddress(host.AddressText()) == address; });
    }

    // Emptied before the command goes out: a button pressed while its exchange waits (ALL OFF among
    // them) is sent by the next tick, not lost.
    if (const std::optional<Pending> press = std::exchange(slot_, std::nullopt)) {
        // What the clients queued before the operator's ALL OFF would switch things on again after it.
        if (press->kind == CommandKind::AllOff) queue_.Cancel("cancelled by ALL OFF", NotAllOff);
        DispatchPress(*press, address);
        return;
    }
    // Another source's command goes out only in a tick the operator left free.
    if (std::optional<Command> command = queue_.Take(loop_.Now())) Send(*command, true);
}

void Line::PollCrate(int address) {
    CrateState& state = crates_[address];
    state.address = address;
    state.stale_after = kStaleAfter;
    const std::string payload = link_.SendFrame(StateText(address));
    if (payload.empty() || link_.Abandoned()) return;
    state.status = DecodeStatus(payload);
    Publish(CrateUpdate::Status, -1, state, true);
    const CrateStatus status = *state.status;
    for (int channel = 0; channel < kChannels; ++channel) {
        // A pending command must not wait behind the other channels: channel index 2 is the last pass,
        // and it reads nothing, so that ALL OFF goes out with no exchange before it. A queued command
        // waits for the reads (a stream of them must not stop the channels being read), but ALL OFF.
        const bool diverted = slot_.has_value() || queue_.AllOffWaiting();
        if (diverted) channel = kChannels - 1;
        if (!status.channel_ready[channel]) {
            state.channels[channel] = ChannelState{true, std::nullopt};
            Publish(CrateUpdate::Offline, channel, state, true);
        } else if (!diverted) {
            const std::string read = link_.SendFrame(ReadText(address, channel));
            if (link_.Abandoned()) return;
            if (read.empty()) continue;
            state.channels[channel] = ChannelState{false, DecodeRead(read)};
            Publish(CrateUpdate::Reading, channel, state, true);
        }
    }
}

void Line::Publish(CrateUpdate update, int channel, const CrateState& state, bool shown) {
    const event::CrateSnapshot snapshot{update, channel, state, shown};
    if (shown) host_.Show(snapshot);
    Report(events_, snapshot);
    if (update != CrateUpdate::Reading || channel < 0 || channel >= kChannels) return;
    const std::optional<ChannelReading>& reading = state.channels[channel].reading;
    const ramp::ChannelKey key{state.address, channel};
    read_this_tick_.push_back(key);
    if (reading && reading->status) NoteFaults(key, *reading->status);
}

void Line::DispatchPress(const Pending& press, std::optional<int> address) {
    Command command{press.kind, address.value_or(0), press.channel, {}, {}, press.source, loop_.Now(), {}, {}};
    if (IsBroadcast(command.kind)) {
        Send(command, false);
        return;
    }
    const auto refuse = [&](const Message& message, std::string reason) {
        Report(events_, event::CommandRefused{command, std::move(reason), message, {}});
        boxes_.MessageBox(message, texts::kInputErrorTitle, MessageButtons::Ok);
    };
    if (!address) {
        refuse(Text(texts::kNoAddress), "no crate address in \"" + address_text_ + "\"");
        return;
    }
    Entries entries([this](Entry entry, int channel) { return host_.EntryText(entry, channel); });
    RowOf(command.kind).values(entries, command);
    if (const Message refusal = entries.Refusal(); !refusal.empty()) {
        refuse(refusal, "no voltage in " + entries.RefusedTexts());
        return;
    }
    Send(command, false);
}

void Line::Send(const Command& command, bool unattended) {
    if (!Guarded(command, unattended)) Transmit(command, unattended);
}

bool Line::Transmit(const Command& command, bool unattended) {
    // Nobody waits at the window for a client's command: it is not held back until a lost line returns,
    // but ALL OFF, which goes out as soon as the port opens.
    if (std::string reason; unattended && !link_.PortUsable(reason)) {
        if (command.kind == CommandKind::AllOff)
            AllOffAtOnce(command);
        else
            Report(events_, event::CommandRefused{command, "cancelled: the port is not open", {}, {}});
        return false;
    }
    const std::string text = CommandText(command);
    bool sent = false;
    link_.OnNextSend([this, command, &sent](const std::string& frame) {
        sent = true;
        Report(events_, event::CommandSent{command, frame});
    });
    // A client's command must not put a dialog before an operator who did not ask for it, nor go out
    // after its lifetime: its tries, and the line's settling before them, count against it.
    link_.SetUnattended(unattended);
    const std::optional<Instant> send_by = unattended && command.kind != CommandKind::AllOff
                                               ? std::optional<Instant>(command.issued + CommandQueue::kLifetime)
                                               : std::nullopt;
    link_.SetSendBy(send_by);
    // A source that withdraws its commands meanwhile (a procedure ended or paused) gets no further try.
    const unsigned withdrawals = withdrawals_[command.source];
    const auto withdrawn = [this, source = command.source, withdrawals] { return withdrawals_[source] != withdrawals; };
    const std::function<bool()> wanted_before = link_.Wanted();
    if (unattended)
        link_.SetWanted([wanted_before, withdrawn] { return !withdrawn() && (!wanted_before || wanted_before()); });
    answered_ = false;
    bool broadcast_out = false;
    if (IsBroadcast(command.kind))
        broadcast_out = link_.Broadcast(text);
    else
        link_.SendFrame(text);
    link_.OnNextSend(nullptr);
    link_.SetUnattended(false);
    link_.SetSendBy(std::nullopt);
    const bool too_old = send_by && loop_.Now() > *send_by;
    const bool abandoned = link_.Abandoned();
    if (unattended) link_.SetWanted(wanted_before);
    if (abandoned) {
        // Once its frame is out the crate may act on it: it is not said to be cancelled then.
        if (!sent)
            Report(events_, event::CommandRefused{command,
                                                  too_old       ? "cancelled: too old"
                                                  : withdrawn() ? "cancelled: withdrawn by its source"
                                                                : "cancelled: the crate address changed",
                                                  {},
                                                  {}});
        return false;
    }
    if (command.kind == CommandKind::AllOff && !broadcast_out && !unattended) {
        // The operator was told it did not go out; it goes out still, as soon as the port opens.
        owed_all_off_ = command;
        Report(events_, event::CommandWaiting{command, "the port is not open; it goes out as soon as the port opens"});
        return false;
    }
    if (unattended && link_.GaveUp())
        Report(events_, event::CommandRefused{command, "given up: no answer, or the port cannot be opened", {}, {}});
    if (IsBroadcast(command.kind)) return broadcast_out;
    if (!answered_) return false;
    if (command.kind == CommandKind::ChannelVset && command.tenths)
        guards_.NoteAnswered({command.crate, command.channel}, *command.tenths);
    if (const auto found = crates_.find(command.crate); found != crates_.end())
        Publish(CrateUpdate::Reply, -1, found->second, address_ == command.crate);
    return true;
}

void Line::AllOffAtOnce(Command command, bool owed) {
    // One ALL OFF at a time: one the port's opening brings out meanwhile (an owed one) does the same.
    if (sending_all_off_) return;
    sending_all_off_ = true;
    struct Done {
        bool& sending;
        ~Done() { sending = false; }
    } done{sending_all_off_};
    command.kind = CommandKind::AllOff;
    command.channel = -1;
    // The last press wins, under a box as without one: what the operator pressed before goes no more. An
    // ALL OFF owed since the port failed leaves the slot, so that a press is told again why it waits.
    if (!owed && slot_) {
        const Pending press = *std::exchange(slot_, std::nullopt);
        if (press.kind != CommandKind::AllOff)
            Report(
                events_,
                event::CommandRefused{
                    Command{press.kind, address_.value_or(0), press.channel, {}, {}, press.source, loop_.Now(), {}, {}},
                    "cancelled by ALL OFF",
                    {},
                    {}});
    }
    while (queue_.TakeAllOff()) {}
    queue_.Cancel("cancelled by ALL OFF", NotAllOff);
    CancelRamps([](ramp::ChannelKey) { return true; }, "ALL OFF");
    ++all_offs_;
    const bool out = link_.BroadcastNow(AllOffText(), [this, &command](const std::string& frame) {
        Report(events_, event::CommandSent{command, frame});
    });
    if (out) {
        owed_all_off_.reset();
        return;
    }
    // Said for each press; each tick and each opening of the port tries it again, unsaid.
    owed_all_off_ = command;
    if (!owed)
        Report(events_, event::CommandWaiting{command, "the port is not open; it goes out as soon as the port opens"});
}

void Line::SendOwedAllOff() {
    if (owed_all_off_) AllOffAtOnce(*owed_all_off_, true);
}

bool Line::Silent(int crate) const {
    const CrateState* state = State(crate);
    return state != nullptr && state->silent;
}

std::string Line::DidNotAnswer(int crate) { return "cancelled: crate " + std::to_string(crate) + " did not answer"; }

void Line::BeforeNoAnswer(std::optional<int> crate) {
    if (!crate) return;
    silent_crate_ = crate;
    CancelRamps([crate](ramp::ChannelKey key) { return key.crate == *crate; }, "no answer");
    queue_.Cancel(DidNotAnswer(*crate), [crate](const Command& c) { return NotAllOff(c) && c.crate == *crate; });
}

void Line::PortLost() { queue_.Cancel("cancelled: the port was lost", NotAllOff); }

void Line::PortBack() { SendOwedAllOff(); }

void Line::Answered(std::optional<int> crate) {
    if (!crate) return;
    if (silent_crate_ == crate) silent_crate_.reset();
    CrateState& state = crates_[*crate];
    state.address = *crate;
    state.last_reply = loop_.Now();
    answered_ = true;
    if (state.silent) {
        watch_[*crate].failures = 0;
        watch_[*crate].next_visit.reset();
        SetSilent(state, false);
    }
}

// --- ramps, soft limits and trip actions ---

void Line::SetPolicy(int crate, int channel, const ramp::ChannelPolicy& policy) {
    const ramp::ChannelKey key{crate, channel};
    guards_.SetPolicy(key, policy);
    // A ramp under way goes on at the rates now set; a trip's ramp-down keeps its own.
    const auto found = guards_.Ramps().find(key);
    if (found == guards_.Ramps().end() || found->second.source == CommandSource::Trip) return;
    ramp::Ramp& running = found->second;
    if (guards_.LimitBroken(key, running.target)) {
        CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "its target is above the channel's limit");
        return;
    }
    const ramp::RampRates rates = ramp::RatesOf(policy);
    if (RateToward(running.at, running.target, rates) > 0.0) {
        running.rates = rates;
        return;
    }
    CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "its ramp rate was removed");
}

void Line::StopRamp(int crate, int channel, const std::string& why) {
    CancelRamps([key = ramp::ChannelKey{crate, channel}](ramp::ChannelKey k) { return k == key; }, why);
}

void Line::Withdraw(CommandSource source, const std::string& reason) {
    ++withdrawals_[source];
    queue_.Cancel(reason, [source](const Command& command) { return command.source == source; });
}

bool Line::ClearTrip(int crate, int channel, const std::string& user, const std::string& host) {
    if (!guards_.ClearLatch({crate, channel})) return false;
    Report(events_, event::TripCleared{crate, channel, user, host});
    return true;
}

void Line::RefuseGuarded(const Command& command, std::string reason, event::Notice notice) {
    if (!OperatorSource(command.source)) notice = {};
    Report(events_, event::CommandRefused{command, std::move(reason), {}, std::move(notice)});
}

bool Line::RefusedLatched(const Command& command) {
    const ramp::Latch* latch = guards_.LatchOf({command.crate, command.channel});
    if (latch == nullptr) return false;
    RefuseGuarded(command, "the channel is latched off after its trip",
                  event::Notice{texts::kLatchedTitle, Filled(texts::kLatchedOff, {std::to_string(command.crate),
                                                                                  std::to_string(command.channel + 1),
                                                                                  FaultName(latch->fault)})});
    return true;
}

bool Line::RefusedAboveLimit(const Command& command) {
    const int target = command.tenths.value_or(0);
    const std::optional<int> limit = guards_.LimitBroken({command.crate, command.channel}, target);
    if (!limit) return false;
    RefuseGuarded(
        command, "above the channel's limit of " + TenthsText(*limit) + " V",
        event::Notice{texts::kLimitTitle,
                      Filled(texts::kAboveLimit, {std::to_string(command.crate), std::to_string(command.channel + 1),
                                                  TenthsText(target), TenthsText(*limit)})});
    return true;
}

void Line::RefuseNoStart(const Command& command) {
    RefuseGuarded(command, "the ramp has nowhere to start",
                  event::Notice{texts::kRampTitle, Filled(texts::kNoRampStart, {std::to_string(command.crate),
                                                                                std::to_string(command.channel + 1)})});
}

bool Line::Guarded(const Command& command, bool unattended) {
    const ramp::ChannelKey key{command.crate, command.channel};
    switch (command.kind) {
    case CommandKind::AllOff:
        ++all_offs_;
        CancelRamps([](ramp::ChannelKey) { return true; }, "ALL OFF");
        return false;
    case CommandKind::ChannelOff:
        CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "OFF of the channel");
        return false;
    case CommandKind::RestoreAll: {
        // RESTORE switches on every crate on the line: a channel kept off after its trip among them.
        if (guards_.Latches().empty()) return false;
        const auto& [latched, latch] = *guards_.Latches().begin();
        RefuseGuarded(
            command,
            "crate " + std::to_string(latched.crate) + " channel " + std::to_string(latched.channel + 1) +
                " is latched off after its trip",
            event::Notice{texts::kLatchedTitle, Filled(texts::kRestoreLatched,
                                                       {std::to_string(latched.crate),
                                                        std::to_string(latched.channel + 1), FaultName(latch.fault)})});
        return true;
    }
    case CommandKind::ChannelOn:
    case CommandKind::ChannelVset: break;
    default: return false;
    }
    if (PanelSource(command.source)) return false;
    if (RefusedLatched(command)) return true;
    if (command.kind == CommandKind::ChannelOn) {
        if (!guards_.Policy(key).ramp_up) return false;
        RampedOn(command, unattended);
        return true;
    }
    if (RefusedAboveLimit(command)) return true;
    // A rate that moves no tenth in a step would hold the set-point where it is for ever.
    if (command.ramp_rate && !(*command.ramp_rate >= ramp::kSlowestRate - 1e-9)) {
        RefuseGuarded(command, "a ramp rate of " + PlainDecimal(*command.ramp_rate) + " V/s is too slow to move", {});
        return true;
    }
    guards_.NoteCommanded(key, command.tenths.value_or(0));
    if (command.ramp_rate)
        return StartRamp(command, ramp::CappedRates(ramp::RatesOf(guards_.Policy(key)), *command.ramp_rate));
    return StartRamp(command);
}

std::optional<ChannelStatus> Line::FreshStatus(ramp::ChannelKey key) const {
    const CrateState* state = State(key.crate);
    if (state == nullptr || state->Stale(loop_.Now())) return std::nullopt;
    const ChannelState& channel = state->channels[key.channel];
    if (channel.offline || !channel.reading || !channel.reading->status) return std::nullopt;
    return channel.reading->status;
}

std::optional<double> Line::FreshOutput(ramp::ChannelKey key) const {
    if (!FreshStatus(key)) return std::nullopt;
    return State(key.crate)->channels[key.channel].reading->voltage;
}

std::optional<int> Line::RampStart(ramp::ChannelKey key) const {
    if (const std::optional<ChannelStatus> status = FreshStatus(key); status && status->on)
        if (const std::optional<double> output = FreshOutput(key)) return std::clamp(TenthsOf(*output), 0, 9999);
    return guards_.LastAnswered(key);
}

bool Line::StartRamp(const Command& command, std::optional<ramp::RampRates> group_rates) {
    const ramp::ChannelKey key{command.crate, command.channel};
    const int target = command.tenths.value_or(0);
    const ramp::RampRates rates = group_rates.value_or(ramp::RatesOf(guards_.Policy(key)));
    if (const auto found = guards_.Ramps().find(key); found != guards_.Ramps().end()) {
        ramp::Ramp& running = found->second;
        if (target == running.at) {
            // Where it has got: the ramp ends there.
            running.target = target;
            const ramp::Ramp reached = running;
            guards_.Ramps().erase(found);
            ReportRamp(key, reached, event::RampChange::Reached);
            return true;
        }
        if (RateToward(running.at, target, rates) <= 0.0) {
            CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "a set voltage with no ramp that way");
            return false;
        }
        running.target = target;
        running.rates = rates;
        running.source = command.source;
        running.then_off = false;
        ReportRamp(key, running, event::RampChange::Retargeted);
        return true;
    }
    const std::optional<int> start = RampStart(key);
    if (!start) {
        if (rates.up <= 0.0 && rates.down <= 0.0) return false;
        RefuseNoStart(command);
        return true;
    }
    if (*start == target || RateToward(*start, target, rates) <= 0.0) return false;
    ramp::Ramp begun;
    begun.from = *start;
    begun.at = *start;
    begun.target = target;
    begun.rates = rates;
    begun.last_step = loop_.Now();
    begun.source = command.source;
    const ramp::Ramp& ramp = guards_.Ramps()[key] = begun;
    ReportRamp(key, ramp, event::RampChange::Started);
    return true;
}

void Line::RampedOn(const Command& command, bool unattended) {
    const ramp::ChannelKey key{command.crate, command.channel};
    const std::optional<ChannelStatus> status = FreshStatus(key);
    if (!status) {
        RefuseGuarded(
            command, "ON with a ramp needs a fresh reading of the channel",
            event::Notice{texts::kRampTitle, Filled(texts::kOnNeedsReading, {std::to_string(command.crate),
                                                                             std::to_string(command.channel + 1)})});
        return;
    }
    if (status->on) {
        Transmit(command, unattended);
        return;
    }
    // Switched on, a channel goes to the set-point it holds at once: it is brought to 0 V first, and a
    // ramp of its set-point under way starts again from there.
    CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "ON from 0 V");
    Command zero = command;
    zero.kind = CommandKind::ChannelVset;
    zero.tenths = 0;
    const unsigned all_offs = all_offs_;
    const unsigned withdrawals = withdrawals_[command.source];
    // An ALL OFF given while an exchange waits goes before anything that switches on; so does the end or
    // pause of the source that gave the ON (a procedure's, from its window while the line waits).
    const auto all_off_given = [this, all_offs, withdrawals, source = command.source] {
        return all_offs_ != all_offs || (slot_ && slot_->kind == CommandKind::AllOff) || queue_.AllOffWaiting() ||
               withdrawals_[source] != withdrawals;
    };
    // The ON that does not follow its SET 0.0 is told, so that whoever gave it does not wait for it.
    const auto not_sent = [this, &command](std::string why) {
        Report(events_, event::CommandRefused{command, std::move(why), {}, {}});
    };
    if (!Transmit(zero, unattended)) {
        not_sent("cancelled: its SET 0.0 V first was not answered");
        return;
    }
    if (all_off_given()) {
        not_sent("cancelled: an ALL OFF or its source's end came meanwhile");
        return;
    }
    if (!Transmit(command, unattended) || all_off_given()) return;
    std::optional<int> target;
    if (OperatorSource(command.source)) {
        Entries entries([this](Entry entry, int channel) { return host_.EntryText(entry, channel); });
        const int tenths = entries.Tenths(Entry::txtVset, command.channel);
        if (entries.Refusal().empty()) target = tenths;
    } else {
        target = guards_.LastCommanded(key);
    }
    if (!target || *target <= 0) return;
    Command to = command;
    to.kind = CommandKind::ChannelVset;
    to.tenths = *target;
    if (RefusedAboveLimit(to)) return;
    guards_.NoteCommanded(key, *target);
    StartRamp(to);
}

bool Line::GroupRamp(const std::vector<GroupMember>& members, CommandSource source) {
    struct Member {
        Command command;
        int start = 0;
    };
    std::vector<Member> taken;
    double slowest = 0.0;  // seconds the slowest member takes at its own rate
    for (const GroupMember& member : members) {
        Command command;
        command.kind = CommandKind::ChannelVset;
        command.crate = member.crate;
        command.channel = member.channel;
        command.tenths = member.target_tenths;
        command.source = source;
        command.issued = loop_.Now();
        const ramp::ChannelKey key{member.crate, member.channel};
        std::optional<std::string> why = Malformed(command);
        if (!why) why = access_.Refusal(source, command.kind);
        if (!why && Silent(command.crate)) why = DidNotAnswer(command.crate);
        if (why) {
            RefuseGuarded(command, *why, {});
            continue;
        }
        if (RefusedLatched(command) || RefusedAboveLimit(command)) continue;
        const ramp::Ramp* running = guards_.RampOf(key);
        const std::optional<int> start = running ? std::optional<int>(running->at) : RampStart(key);
        if (!start) {
            RefuseNoStart(command);
            continue;
        }
        const double rate = RateToward(*start, member.target_tenths, ramp::RatesOf(guards_.Policy(key)));
        if (rate > 0.0) slowest = std::max(slowest, std::abs(member.target_tenths - *start) / 10.0 / rate);
        taken.push_back({command, *start});
    }
    for (const Member& member : taken) {
        const ramp::ChannelKey key{member.command.crate, member.command.channel};
        guards_.NoteCommanded(key, *member.command.tenths);
        const double volts = std::abs(*member.command.tenths - member.start) / 10.0;
        const double rate = slowest > 0.0 ? volts / slowest : 0.0;
        // Below the slowest rate that moves, a member would never arrive: it keeps its own.
        if (volts == 0.0) {
            // Already there: a ramp of its own under way ends where it has got.
            if (guards_.RampOf(key) != nullptr) StartRamp(member.command);
            continue;
        }
        if (rate >= ramp::kSlowestRate && StartRamp(member.command, ramp::RampRates{rate, rate})) continue;
        queue_.Push(member.command);
    }
    return !taken.empty();
}

void Line::ReportRamp(ramp::ChannelKey key, const ramp::Ramp& ramp, event::RampChange what, std::string why) {
    event::RampChanged changed;
    changed.crate = key.crate;
    changed.channel = key.channel;
    changed.what = what;
    changed.from_tenths = ramp.from;
    changed.at_tenths = ramp.at;
    changed.target_tenths = ramp.target;
    changed.rate = RateToward(ramp.at, ramp.target, ramp.rates);
    changed.seconds_left = ramp::SecondsLeft(ramp.at, ramp.target, ramp.rates);
    changed.source = ramp.source;
    changed.why = std::move(why);
    Report(events_, changed);
}

void Line::CancelRamps(const std::function<bool(ramp::ChannelKey)>& which, const std::string& why) {
    auto& ramps = guards_.Ramps();
    for (auto it = ramps.begin(); it != ramps.end();) {
        if (!which(it->first)) {
            ++it;
            continue;
        }
        const ramp::ChannelKey key = it->first;
        const ramp::Ramp ramp = it->second;
        it = ramps.erase(it);
        ReportRamp(key, ramp, event::RampChange::Cancelled, why);
        // A trip's ramp-down cut short still ends in the channel's OFF, but where an OFF ends it anyway.
        if (ramp.then_off && why != "ALL OFF" && why != "OFF of the channel") owed_offs_.push_back(key);
    }
}

void Line::RunRamps() {
    if (guards_.Ramps().empty() || running_ramps_) return;
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(running_ramps_);
    std::vector<ramp::ChannelKey> keys;
    for (const auto& [key, ramp] : guards_.Ramps()) keys.push_back(key);
    for (const ramp::ChannelKey key : keys) {
        // An ALL OFF given meanwhile goes out before any further step, and ends the ramps.
        if ((slot_ && slot_->kind == CommandKind::AllOff) || queue_.AllOffWaiting()) return;
        if (!guards_.RampOf(key)) continue;
        // A ramping channel is read every tick, its crate watched or not: a trip ends its ramp.
        if (std::find(read_this_tick_.begin(), read_this_tick_.end(), key) == read_this_tick_.end()) {
            const WatchedReply reply = link_.WatchedExchange(ReadText(key.crate, key.channel), key.crate);
            if (reply.outcome == WatchedOutcome::Answered) {
                CrateState& state = crates_[key.crate];
                state.address = key.crate;
                state.last_reply = loop_.Now();
                state.channels[key.channel] = ChannelState{false, DecodeRead(reply.payload)};
                Publish(CrateUpdate::Reading, key.channel, state, key.crate == address_);
            }
            TakeTripActions();
            // Not read: a trip it might show is not seen, and no step goes out blind.
            if (reply.outcome != WatchedOutcome::Answered) continue;
        }
        if ((slot_ && slot_->kind == CommandKind::AllOff) || queue_.AllOffWaiting()) return;
        const ramp::Ramp* ramp = guards_.RampOf(key);
        if (ramp == nullptr) continue;
        // Before its first step a ramp counts from its start, a tick at least: a slow rate still moves.
        const Duration since = ramp->stepped ? loop_.Now() - ramp->last_step
                                             : std::max<Duration>(kPollInterval, loop_.Now() - ramp->last_step);
        const std::optional<int> step = ramp::NextStep(ramp->at, ramp->target, ramp->rates, since);
        if (!step) continue;
        if (guards_.LimitBroken(key, *step)) {
            CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "its target is above the channel's limit");
            continue;
        }
        Command command;
        command.kind = CommandKind::ChannelVset;
        command.crate = key.crate;
        command.channel = key.channel;
        command.tenths = *step;
        command.source = CommandSource::Ramp;
        command.issued = loop_.Now();
        // The set-point moved as the frame went out: the next step counts from then, so that a step's own
        // exchange is not lost from the rate.
        const Instant sent = loop_.Now() + link_.WaitBeforeNextFrame();
        const bool answered = Transmit(command, true);
        // Cancelled while its step was on the line: ALL OFF under a box, the channel's OFF, a trip.
        const auto found = guards_.Ramps().find(key);
        if (found == guards_.Ramps().end()) continue;
        if (!answered) {
            CancelRamps([key](ramp::ChannelKey k) { return k == key; }, "a step was not answered");
            continue;
        }
        ramp::Ramp& stepped = found->second;
        stepped.at = *step;
        stepped.last_step = sent;
        stepped.stepped = true;
        if (stepped.at != stepped.target) {
            ReportRamp(key, stepped, event::RampChange::Stepped);
            continue;
        }
        const ramp::Ramp reached = stepped;
        guards_.Ramps().erase(found);
        ReportRamp(key, reached, event::RampChange::Reached);
        if (reached.then_off) Send(TripOff(key), true);
    }
}

Command Line::TripOff(ramp::ChannelKey key) const {
    Command off;
    off.kind = CommandKind::ChannelOff;
    off.crate = key.crate;
    off.channel = key.channel;
    off.source = CommandSource::Trip;
    off.issued = loop_.Now();
    return off;
}

void Line::NoteFaults(ramp::ChannelKey key, const ChannelStatus& status) {
    const ramp::FaultNews news = guards_.NoteStatus(key, status);
    if (news.appeared.empty()) return;
    CancelRamps([key](ramp::ChannelKey k) { return k == key; }, std::string("trip ") + FaultName(news.appeared[0]));
    const ramp::ChannelPolicy& policy = guards_.Policy(key);
    for (const Fault fault : news.appeared) {
        const ramp::TripAction action = policy.OnTrip(fault);
        if (action == ramp::TripAction::None) continue;
        // Set before this panel first heard the channel: nothing is done, but the channel is kept off.
        if (news.first) {
            if (guards_.LatchOf(key) != nullptr) continue;
            guards_.SetLatch(key, {fault, ramp::TripAction::None});
            Report(events_, event::TripLatched{key.crate, key.channel, fault, "none"});
            continue;
        }
        trip_work_.push_back({key, fault, action});
    }
}

void Line::TakeTripActions() {
    if (taking_trip_actions_) return;
    struct Taking {
        bool& flag;
        explicit Taking(bool& f) : flag(f) { flag = true; }
        ~Taking() { flag = false; }
    } taking(taking_trip_actions_);
    while (!owed_offs_.empty()) {
        const ramp::ChannelKey key = owed_offs_.front();
        owed_offs_.pop_front();
        Send(TripOff(key), true);
    }
    while (!trip_work_.empty()) {
        const TripWork work = trip_work_.front();
        trip_work_.pop_front();
        guards_.SetLatch(work.key, {work.fault, work.action});
        Report(events_,
               event::TripLatched{work.key.crate, work.key.channel, work.fault, ramp::TripActionWord(work.action)});
        const Command off = TripOff(work.key);
        switch (work.action) {
        case ramp::TripAction::None: break;
        case ramp::TripAction::Off: Send(off, true); break;
        case ramp::TripAction::RampDown: {
            const ramp::RampRates rates = ramp::RatesOf(guards_.Policy(work.key));
            const std::optional<int> start = RampStart(work.key);
            if (rates.down <= 0.0 || !start || *start <= 0) {
                // No rate down, or nothing to bring down: the channel goes off at once.
                Send(off, true);
                break;
            }
            CancelRamps([key = work.key](ramp::ChannelKey k) { return k == key; }, "its trip's ramp-down");
            ramp::Ramp down;
            down.from = *start;
            down.at = *start;
            down.target = 0;
            down.rates = ramp::RampRates{0.0, rates.down};
            down.last_step = loop_.Now();
            down.source = CommandSource::Trip;
            down.then_off = true;
            const ramp::Ramp& begun = guards_.Ramps()[work.key] = down;
            ReportRamp(work.key, begun, event::RampChange::Started);
            break;
        }
        case ramp::TripAction::AllOff:
            Send(off, true);
            AllOffAtOnce(AllOffFrom(CommandSource::Trip));
            break;
        }
    }
}

}  // namespace zmk7
