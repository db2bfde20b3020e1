// SPDX-License-Identifier: GPL-3.0-or-later
// A day and more of Timer1 ticks on the fake clock against a scripted crate that sometimes falls
// silent or garbles a reply, with buttons pressed now and then and the no-answer dialog answered
// Retry or Ignore. Every tick must leave the timer on and the slot empty, keep to a bounded number of
// frames, all well-formed, and leave nothing behind that grows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "crate_rig.hpp"
#include "fakes/fake_port.hpp"
#include "fakes/fake_toolkit.hpp"
#include "line/exchange.hpp"
#include "reliability_support.hpp"
#include "window/panel.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimerInterval = 250ms;
constexpr long kTicks = 24L * 60 * 60 * 4;  // a day of ticks at 250 ms
constexpr auto kReplyDelay = 20ms;
// Five exchanges a tick at most (STATE, three READs, one command), each with three tries and a
// Retry for every frame of the longest silence.
constexpr int kLongestSilence = 6;
constexpr std::size_t kMostFramesPerTick = 5 * (kLongestSilence + 2);

// Answers the no-answer dialog by itself, Retry or Ignore, as an operator at the panel would.
class SoakToolkit : public test::FakeToolkit {
public:
    explicit SoakToolkit(std::mt19937& random) : random_(random) {}
    MessageChoice MessageBox(const zmk7::Message& text, std::string_view title, MessageButtons buttons) override {
        if (buttons == MessageButtons::AbortRetryIgnore) {
            AnswerDialog(random_() % 2 ? MessageChoice::Retry : MessageChoice::Ignore);
            ++dialogs;
        }
        return FakeToolkit::MessageBox(text, title, buttons);
    }
    long dialogs = 0;

private:
    std::mt19937& random_;
};

std::string FourDigits(std::uint32_t value) {
    std::string digits = std::to_string(value % 10000);
    return std::string(4 - digits.size(), '0') + digits;
}

// Answers STATE with a status, READ with readings and commands with "OK"; now and then stays silent
// for a few frames or sends a reply with a wrong checksum.
class ScriptedCrate {
public:
    ScriptedCrate(test::FakePort& port, std::mt19937& random) : port_(port), random_(random) {
        port_.on_frame = [this](const std::string& frame) { Answer(frame); };
    }
    long silent_frames = 0;
    long garbled = 0;

private:
    void Answer(const std::string& frame) {
        if (frame.front() != '@') return;  // broadcasts get no reply
        if (silence_ > 0) {
            --silence_;
            ++silent_frames;
            return;
        }
        if (random_() % 3000 == 0) {
            silence_ = 1 + static_cast<int>(random_() % kLongestSilence);
            --silence_;
            ++silent_frames;
            return;
        }
        const std::string text = frame.substr(0, frame.size() - 2);
        std::string payload = "OK";
        if (text.ends_with("STATE")) {
            static constexpr const char* kStatuses[] = {"07", "04", "C7", "00", "93", "FF", "6", "Z1"};
            payload = kStatuses[random_() % std::size(kStatuses)];
        } else if (text.ends_with("READ")) {
            payload = "R" + text.substr(3, 1) + FourDigits(static_cast<std::uint32_t>(random_())) + " " +
                      FourDigits(static_cast<std::uint32_t>(random_())) + " " +
                      FourDigits(static_cast<std::uint32_t>(random_())) + " " + "0123456789ABCDEF"[random_() % 16] +
                      "B";
        }
        std::string reply = test::ReplyFor(payload);
        if (random_() % 5000 == 0) {
            reply[reply.size() - 2] = reply[reply.size() - 2] == '0' ? '1' : '0';
            ++garbled;
        }
        port_.Deliver(reply, kReplyDelay);
    }

    test::FakePort& port_;
    std::mt19937& random_;
    int silence_ = 0;
};

// Any button but "Exit", with its channel.
void PressSomething(Panel& panel, std::mt19937& random) {
    static constexpr Button kButtons[] = {Button::Command2, Button::Command3, Button::Command4, Button::Command5,
                                          Button::Command6, Button::cmdOn,    Button::cmdOff,   Button::cmdMan,
                                          Button::cmdAut,   Button::cmdVset,  Button::cmdSense};
    panel.Click(kButtons[random() % std::size(kButtons)], static_cast<int>(random() % kChannels));
}

long DaysOf(Instant instant) { return static_cast<long>(instant.time_since_epoch() / 24h); }

TEST(Soak, ADayOfTicksReEnablesTheTimerEveryTimeAndGrowsNothing) {
    std::mt19937 random(7);
    SoakToolkit window(random);
    test::FakePort port(window);
    ScriptedCrate crate(port, random);
    Panel panel(window, window, window, port);
    panel.Form_Load();
    window.start = 1;

    const std::set<Colour> lamp_colours = {0x0000FF, 0x000060, 0x00FFFF, 0x008080, 0x00FF00, 0x004000};
    long frames_seen = 0;
    long commands_pressed = 0;
    std::size_t most_frames_in_a_tick = 0;
    bool status_shown = false;

    long presses_run = 0;
    for (long tick = 0; tick < kTicks; ++tick) {
        const long presses_before = presses_run;
        window.AdvanceTo(window.Now() + kTimerInterval);
        if (random() % 40 == 0) {
            ++commands_pressed;
            window.AfterWindow(std::chrono::milliseconds(random() % 200), [&] {
                PressSomething(panel, random);
                ++presses_run;
            });
        }
        if (random() % 20000 == 0) window.SetEntry(Entry::txtVset, 1, random() % 2 ? "12,5" : "200V");

        panel.Timer1_Timer();

        // The tick kept Timer1 off from its first step and switched it on again as its last.
        if (window.timer_switches.empty() || window.timer_switches.front() || !window.timer_enabled) {
            FAIL() << "tick " << tick << " left Timer1 off";
        }
        // Only a press made while the tick's own command was out may wait for the next tick.
        if (panel.Sercomand() != 0 && presses_run == presses_before)
            FAIL() << "tick " << tick << " left a command in the slot";
        if (port.frames.size() > kMostFramesPerTick)
            FAIL() << "tick " << tick << ": " << port.frames.size() << " frames";
        most_frames_in_a_tick = std::max(most_frames_in_a_tick, port.frames.size());
        for (const std::string& frame : port.frames) {
            if (!test::WellFormedFrame(frame)) FAIL() << "tick " << tick << ": " << frame;
        }
        for (const auto& message : window.messages) {
            if (message.timer_enabled) FAIL() << "tick " << tick << ": a box with Timer1 on: " << message.text;
        }
        frames_seen += static_cast<long>(port.frames.size());

        // What the panel keeps is bounded: the tick's address, the boxes, the lamps, the receive buffer.
        if (panel.AdrCrate() != "0" || port.received.size() > 64) FAIL() << "tick " << tick << " grew";
        for (int channel = 0; channel < kChannels; ++channel) {
            for (Box box : {Box::DispVoltage, Box::DispSense, Box::DispCurrent, Box::DispPower, Box::DispStatus}) {
                if (window.Text(box, channel).size() > 64) FAIL() << "tick " << tick << " box grew";
            }
        }
        // From the first status on, every lamp shows one of the status colours.
        status_shown = status_shown || !window.lamp_writes.empty();
        for (const auto& [lamp, colour] : window.lamps) {
            if (status_shown && !lamp_colours.contains(colour)) FAIL() << "tick " << tick << ": lamp colour " << colour;
        }

        // The fakes' own records are the test's, not the panel's: dropped after every tick.
        port.frames.clear();
        port.written.clear();
        port.writes.clear();
        window.timer_switches.clear();
        window.text_writes.clear();
        window.lamp_writes.clear();
        window.messages.clear();
    }

    EXPECT_GE(window.Elapsed(), 24h);
    EXPECT_GE(DaysOf(window.Now()) - DaysOf(window.Start()), 2) << "midnight crossed at least twice";
    // The script did what a soak needs: silences long enough for the dialog, garbled replies, commands.
    EXPECT_GT(window.dialogs, 10);
    EXPECT_GT(crate.garbled, 10);
    EXPECT_GT(commands_pressed, 1000);
    EXPECT_GT(frames_seen, kTicks * 2);
    RecordProperty("fake_hours", static_cast<int>(window.Elapsed() / 1h));
    RecordProperty("frames", static_cast<int>(frames_seen));
    RecordProperty("dialogs", static_cast<int>(window.dialogs));
    RecordProperty("garbled_replies", static_cast<int>(crate.garbled));
    RecordProperty("commands_pressed", static_cast<int>(commands_pressed));
    RecordProperty("midnights", static_cast<int>(DaysOf(window.Now()) - DaysOf(window.Start())));
    RecordProperty("most_frames_in_a_tick", static_cast<int>(most_frames_in_a_tick));
}

}  // namespace
}  // namespace zmk7
