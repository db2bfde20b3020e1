// SPDX-License-Identifier: GPL-3.0-or-later
#include "logic/monitor/poll_cycle.hpp"

#include <optional>
#include <utility>

#include "logic/commands/command_table.hpp"
#include "logic/commands/command_text.hpp"
#include "logic/monitor/channel_readout.hpp"
#include "logic/monitor/crate_status.hpp"

namespace zmk7 {

namespace {

// Keeps Timer1 off while the tick runs, so that no tick starts inside another's event pumping.
class TimerHeldOff {
public:
    explicit TimerHeldOff(View& view) : view_(view) { view_.SetTimerEnabled(false); }
    ~TimerHeldOff() {
        if (!program_ended_) view_.SetTimerEnabled(true);
    }
    TimerHeldOff(const TimerHeldOff&) = delete;
    TimerHeldOff& operator=(const TimerHeldOff&) = delete;
    void ProgramEnded() { program_ended_ = true; }

private:
    View& view_;
    bool program_ended_ = false;
};

void PollCrate(const PollContext& tick, int address) {
    const std::string payload = StateCrate(tick.link, address);
    if (payload.empty()) return;
    const StatusFlags flags = ShowCrateStatus(tick.view, payload);
    Report(tick.events, event::StatusDecoded{ReadHexByte(payload), payload, address});
    for (tick.AdrChanel = 0; tick.AdrChanel < kChannels; ++tick.AdrChanel) {
        // A pending command must not wait behind the other channels: channel index 2 is the last pass,
        // and it reads nothing, so that ALL OFF goes out with no exchange before it. A remote command
        // waits for the reads (a stream of them must not stop the channels being read), but ALL OFF.
        const bool diverted = tick.Sercomand > 0 || (tick.remote != nullptr && tick.remote->AllOffWaiting());
        if (diverted) tick.AdrChanel = kChannels - 1;
        const int channel = tick.AdrChanel;
        if (!ChannelReady(flags, channel)) {
            ShowOffline(tick.view, channel);
            Report(tick.events, event::ChannelOffline{address, channel});
        } else if (!diverted) {
            if (const std::optional<ReadDecoding> shown = ShowChannel(tick.view, tick.link, address, channel)) {
                Report(tick.events, event::ReadoutDecoded{address, channel, shown->voltage, shown->sense,
                                                          shown->current, shown->power, shown->status,
                                                          shown->status ? ChannelStatusText(*shown->status) : ""});
            }
        }
    }
}

void RunTick(const PollContext& tick) {
    std::optional<int> address;
    try {
        const std::string text = tick.view.AddressText();
        address = ParseCrateAddress(text);
        if (address != ParseCrateAddress(tick.AdrCrate)) {
            Report(tick.events, event::AddressChanged{address});
            // Sent for the crate the box named before; ALL OFF names none.
            if (tick.remote != nullptr) tick.remote->Cancel("cancelled: the crate address changed", true);
        }
        tick.AdrCrate = text;
        tick.view.ShowAddressValid(address.has_value());
        if (address && tick.view.StartState() != 0) PollCrate(tick, *address);
    } catch (...) {
        // A command left pending would go out long after the operator gave it.
        tick.Sercomand = 0;
        throw;
    }

    // Emptied before the command goes out: a button pressed while its exchange waits (ALL OFF among
    // them) is sent by the next tick, not lost.
    int code = std::exchange(tick.Sercomand, std::int16_t{0});
    CommandTarget target{tick.view, tick.prompts, tick.link, address, tick.events, tick.source};
    // A remote command goes out only in a tick the operator left free, by the same dispatch as a click.
    std::optional<RemoteCommand> remote;
    // The operator's ALL OFF: what the clients queued before it would switch things on again after it.
    if (code == AllOffCode() && tick.remote != nullptr) tick.remote->Cancel("cancelled by ALL OFF", false);
    if (code == 0 && tick.remote != nullptr) remote = tick.remote->Take();
    if (remote) {
        code = remote->code;
        target.source = CommandSource::Remote;
        target.remote = &*remote;
    }
    DispatchCommand(code, target);
}

}  // namespace

void PollTick(const PollContext& context) {
    TimerHeldOff timer(context.view);
    try {
        RunTick(context);
    } catch (const EndOfProgram&) {
        timer.ProgramEnded();
        throw;
    }
}

}  // namespace zmk7
