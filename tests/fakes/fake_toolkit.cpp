// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes/fake_toolkit.hpp"

#include <gtest/gtest.h>

#include "crate/message.hpp"

#include <algorithm>

namespace zmk7::test {

namespace {
// One second before a seconds-since-midnight clock would wrap: every scripted wait crosses "midnight".
constexpr Duration kFakeStart = std::chrono::seconds(86399);
}  // namespace

FakeToolkit::FakeToolkit() : start_(kFakeStart), now_(kFakeStart) {
    for (int i = 0; i < kChannels; ++i) {
        entries[{Entry::txtVset, i}] = "200";
        entries[{Entry::LowSense, i}] = "195";
        entries[{Entry::HighSense, i}] = "245";
    }
    // These two boxes exist for channel 0 only, so EntryText throws for another channel unless the
    // test adds it.
    entries[{Entry::Low200, 0}] = "195.5";
    entries[{Entry::High200, 0}] = "200.5";
    lamps = {
        {Lamp::LEDready, 0x004000},     {Lamp::LEDsdown, 0x008080},  {Lamp::LEDremote, 0x000080},
        {Lamp::LEDinterlock, 0x000080}, {Lamp::LEDBypass, 0x008080},
    };
}

void FakeToolkit::AtWindow(Duration since_start, std::function<void()> action) {
    window_.emplace(start_ + since_start, std::move(action));
}

void FakeToolkit::AtLine(Duration since_start, std::function<void()> action) {
    line_.emplace(start_ + since_start, std::move(action));
}

void FakeToolkit::AfterWindow(Duration from_now, std::function<void()> action) {
    window_.emplace(now_ + from_now, std::move(action));
}

void FakeToolkit::AfterLine(Duration from_now, std::function<void()> action) {
    line_.emplace(now_ + from_now, std::move(action));
}

void FakeToolkit::AdvanceTo(Instant when) {
    // The front is looked up afresh each time, so an event that an action adds also runs in this
    // call if it is due by `when`.
    while (!line_.empty() && line_.begin()->first <= when) {
        // Taken out of the queue before it runs, so an action that advances time itself cannot run
        // the same event twice.
        auto node = line_.extract(line_.begin());
        // The action sees its own due time as Now, but an overdue event never turns the clock
        // back: one due at 2 s and reached at 3 s runs at 3 s.
        now_ = std::max(now_, node.key());
        node.mapped()();
    }
    now_ = std::max(now_, when);
}

bool FakeToolkit::RunDueWindowEvents() {
    bool ran = false;
    while (!window_.empty() && window_.begin()->first <= now_) {
        auto node = window_.extract(window_.begin());
        node.mapped()();
        ran = true;
    }
    return ran;
}

std::string FakeToolkit::Text(Box box, int channel) const {
    auto it = texts_.find({box, channel});
    return it == texts_.end() ? std::string() : it->second;
}

void FakeToolkit::SetText(Box box, int channel, std::string_view text) {
    texts_[{box, channel}] = std::string(text);
    text_writes.push_back({box, channel, std::string(text), Elapsed()});
}

std::string FakeToolkit::EntryText(Entry entry, int channel) const {
    auto it = entries.find({entry, channel});
    if (it == entries.end()) throw std::out_of_range("no such entry box");
    return it->second;
}

void FakeToolkit::SetLampColour(Lamp lamp, Colour colour) {
    lamps[lamp] = colour;
    lamp_writes.emplace_back(lamp, colour);
}

void FakeToolkit::SetTimerEnabled(bool enabled) {
    timer_enabled = enabled;
    timer_switches.push_back(enabled);
    if (enabled) timer_enabled_at.push_back(Elapsed());
    // Without RunTimer the switch is only recorded, and the test calls the tick itself.
    if (!timer_tick_) return;
    // Queued ticks are not removed; a new generation makes them stale. With a 2 s interval,
    // enabling at 0 s and again at 1.5 s leaves the event at 2 s without effect, and the tick
    // comes at 3.5 s.
    ++timer_generation_;
    if (enabled) ArmTimer();
}

void FakeToolkit::RunTimer(std::function<void()> tick, Duration interval) {
    timer_tick_ = std::move(tick);
    timer_interval_ = interval;
    ++timer_generation_;
    if (timer_enabled) ArmTimer();
}

void FakeToolkit::ArmTimer() {
    AfterWindow(timer_interval_, [this, generation = timer_generation_] {
        if (generation != timer_generation_ || !timer_enabled) return;
        // Armed before the tick runs, so a tick that disables the timer also makes this new event
        // stale, and time spent inside the tick counts towards the next interval.
        ArmTimer();
        timer_tick_();
    });
}

// Window events due exactly at `when` still run, in the last wait. Nothing runs if the clock is
// already there.
void FakeToolkit::RunUntil(Instant when) {
    while (now_ < when) WaitEvents(when);
}

MessageChoice FakeToolkit::MessageBox(const zmk7::Message& message, std::string_view title, MessageButtons buttons) {
    const std::string text = SourceText(message);
    messages.push_back({text, std::string(title), buttons, Elapsed(), timer_enabled});
    if (while_box_up) {
        // A copy, because the callback may lead to another box, and growing `messages` would
        // invalidate a reference into it.
        const Message box = messages.back();
        while_box_up(box);
    }
    // An Ok box uses up no scripted answer.
    if (buttons == MessageButtons::Ok) return MessageChoice::Ok;
    if (answers_.empty()) {
        // Fails the test even where the logic catches what is thrown (a tick turns it into an Ok box).
        ADD_FAILURE() << "dialog without a scripted answer: " << text;
        throw UnexpectedDialog("dialog without a scripted answer: " + text);
    }
    MessageChoice choice = answers_.front();
    answers_.pop_front();
    return choice;
}

void FakeToolkit::PumpEvents() {
    ++pumps;
    AdvanceTo(now_);
    RunDueWindowEvents();
}

void FakeToolkit::WaitEvents(Instant deadline) {
    ++waits;
    AdvanceTo(now_);
    // Returns without moving time once something has run, so the caller can look at the new state
    // before waiting on.
    if (RunDueWindowEvents()) return;
    Instant wake = deadline;
    // The wait ends at the earliest of the three times: with a deadline of 5 s, a click at 3 s and
    // characters at 2 s, it returns at 2 s.
    if (!window_.empty()) wake = std::min(wake, window_.begin()->first);
    if (!line_.empty()) wake = std::min(wake, line_.begin()->first);
    AdvanceTo(wake);
    RunDueWindowEvents();
}

void FakeToolkit::Hold(Instant deadline) {
    ++holds;
    // Characters still arrive on the way, but clicks and timer ticks stay queued until the next
    // pump or wait.
    AdvanceTo(deadline);
}

void FakeToolkit::EndProgram() {
    ended = true;
    throw ProgramEnded{};
}

}  // namespace zmk7::test
