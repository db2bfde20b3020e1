// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording window, event loop and message boxes, with a virtual clock. Time moves only when the logic waits or
// holds, and jumps straight to the next thing due, so 2-second rules run instantly and exactly.
//
// Two kinds of scheduled happenings:
//  - line events (the crate's characters arriving) happen as soon as time passes them, whatever the
//    panel does, and wake a wait;
//  - window events (clicks, typing) run only when the event pump runs: PumpEvents or WaitEvents.

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/event_loop.hpp"
#include "interfaces/line_echo.hpp"
#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"

namespace zmk7::test {

// Thrown by FakeToolkit::EndProgram so that a test can see that nothing after the end ran.
struct ProgramEnded : EndOfProgram {};

// Thrown when the logic opens a dialog that the test did not script an answer for.
struct UnexpectedDialog : std::logic_error {
    using std::logic_error::logic_error;
};

class FakeToolkit : public View, public Prompts, public EventLoop, public LineEcho {
public:
    FakeToolkit();

    // --- scheduling, in time since the fake started ---
    void AtWindow(Duration since_start, std::function<void()> action);  // a click, an edit
    void AtLine(Duration since_start, std::function<void()> action);    // characters arriving
    void AfterWindow(Duration from_now, std::function<void()> action);
    void AfterLine(Duration from_now, std::function<void()> action);
    Duration Elapsed() const { return now_ - start_; }
    // Runs `tick` as Timer1 would from now on: `interval` after each enabling, and every `interval` while
    // it stays enabled. Without it the test calls the tick itself.
    void RunTimer(std::function<void()> tick, Duration interval);
    // Waits in the event loop, as the program's main loop does, until `when`.
    void RunUntil(Instant when);
    Instant Start() const { return start_; }
    // Moves time forward, running the line events on the way (window events wait for a pump).
    void AdvanceTo(Instant when);
    bool WindowEventsPending() const { return !window_.empty(); }

    // --- dialogs: answers for the Abort/Retry/Ignore box, used in order ---
    void AnswerDialog(MessageChoice choice) { answers_.push_back(choice); }
    struct Message {
        std::string text;
        std::string title;
        MessageButtons buttons;
        Duration at;
        bool timer_enabled;  // Timer1 while the box was up
    };
    std::vector<Message> messages;
    // Run while a box is up, before it is answered: what the operator does with the box in front of
    // them (what a toolkit's modality lets through).
    std::function<void(const Message& box)> while_box_up;

    // --- the window's state, with the design values at start ---
    std::string Text(Box box, int channel = 0) const;
    struct TextWrite {
        Box box;
        int channel;
        std::string text;
        Duration at;
    };
    std::vector<TextWrite> text_writes;
    std::map<std::pair<Entry, int>, std::string> entries;
    std::string address = "0";
    std::vector<std::string> address_list;
    bool address_valid = true;
    int start = 0;
    std::map<Lamp, Colour> lamps;
    std::vector<std::pair<Lamp, Colour>> lamp_writes;
    bool timer_enabled = true;
    std::vector<bool> timer_switches;
    std::vector<Duration> timer_enabled_at;
    int pumps = 0;
    int waits = 0;
    int holds = 0;
    bool ended = false;

    void SetEntry(Entry entry, int channel, std::string text) { entries[{entry, channel}] = std::move(text); }

    // --- View, Prompts, EventLoop; the echo box is Text1 ---
    void SetText(Box box, int channel, std::string_view text) override;
    std::string EntryText(Entry entry, int channel) const override;
    std::string AddressText() const override { return address; }
    void AppendAddress(std::string_view entry) override { address_list.emplace_back(entry); }
    void ShowAddressValid(bool valid) override { address_valid = valid; }
    int StartState() const override { return start; }
    void SetLampColour(Lamp lamp, Colour colour) override;
    void SetTimerEnabled(bool enabled) override;
    MessageChoice MessageBox(const zmk7::Message& text, std::string_view title, MessageButtons buttons) override;
    void PumpEvents() override;
    void WaitEvents(Instant deadline) override;
    void Hold(Instant deadline) override;
    Instant Now() const override { return now_; }
    // The wall clock of the fake: kWallStart when it started, moving with the virtual time.
    WallClock::time_point WallNow() const override {
        return kWallStart + std::chrono::duration_cast<WallClock::duration>(now_ - start_);
    }
    // 2026-12-22 09:14:03 UTC.
    static constexpr WallClock::time_point kWallStart{std::chrono::seconds(1797930843)};
    [[noreturn]] void EndProgram() override;
    void ShowFrame(std::string_view frame) override { SetText(Box::Text1, 0, frame); }

private:
    using Queue = std::multimap<Instant, std::function<void()>>;
    bool RunDueWindowEvents();
    void ArmTimer();

    Instant start_;
    Instant now_;
    Queue window_;
    Queue line_;
    std::deque<MessageChoice> answers_;
    std::map<std::pair<Box, int>, std::string> texts_;
    std::function<void()> timer_tick_;
    Duration timer_interval_{};
    unsigned timer_generation_ = 0;
};

}  // namespace zmk7::test
