// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/panel.hpp"

#include <exception>
#include <string>
#include <utility>

#include "crate/texts.hpp"
#include "line/command_table.hpp"
#include "window/crate_display.hpp"
#include "window/startup.hpp"

namespace zmk7 {

void Panel::EchoBox::ShowFrame(std::string_view frame) { view_.SetText(Box::Text1, 0, frame); }

void Panel::Host::Show(const event::CrateSnapshot& snapshot) { ShowSnapshot(view_, snapshot); }

Panel::Panel(View& view, Prompts& prompts, EventLoop& loop, Port& port, const EventStream* events, Access access)
    : view_(view),
      loop_(loop),
      port_(port),
      events_(events),
      host_(view),
      echo_(view),
      line_(port, loop, prompts, echo_, host_, access, events) {}

namespace {

// Marks the panel busy for a scope; a nested one leaves it as it found it.
class BusyWhile {
public:
    explicit BusyWhile(bool& busy) : busy_(busy), was_(busy) { busy_ = true; }
    ~BusyWhile() { busy_ = was_; }
    BusyWhile(const BusyWhile&) = delete;
    BusyWhile& operator=(const BusyWhile&) = delete;

private:
    bool& busy_;
    bool was_;
};

}  // namespace

void Panel::Form_Load() {
    {
        const BusyWhile busy(busy_);
        line_.Begin();
        FormLoad(view_, line_.Boxes(), port_, events_, [this](bool failed) { line_.NoteNewLine(failed); });
    }
    if (!busy_) ChangeToChosenPort();
}

void Panel::ChoosePort(std::string device) {
    chosen_port_ = std::move(device);
    if (!busy_) ChangeToChosenPort();
}

void Panel::ChangeToChosenPort() {
    const BusyWhile busy(busy_);
    while (chosen_port_) {
        const std::string device = std::move(*chosen_port_);
        chosen_port_.reset();
        // The failure message runs its own event loop: no tick may start under it; and polling goes on
        // after it whatever happens.
        struct TimerOff {
            View& view;
            explicit TimerOff(View& v) : view(v) { view.SetTimerEnabled(false); }
            ~TimerOff() { view.SetTimerEnabled(true); }
        } timer_off(view_);
        ChangePort(line_.Boxes(), port_, device, events_, [this](bool failed) { line_.NoteNewLine(failed); });
    }
}

void Panel::Form_Unload() {
    Report(events_, event::ProgramEnded{"window closed"});
    loop_.EndProgram();
}

void Panel::Timer1_Timer() {
    {
        const BusyWhile busy(busy_);
        try {
            line_.Tick();
        } catch (const std::exception& failure) {
            // The box runs its own event loop: no tick may start under it. Polling goes on once it is read.
            view_.SetTimerEnabled(false);
            line_.Boxes().MessageBox(Text(texts::kInternalError, {Value(failure.what())}), texts::kInternalErrorTitle,
                                     MessageButtons::Ok);
            view_.SetTimerEnabled(true);
        }
    }
    // Between ticks: the port chosen while this one ran.
    if (!busy_) ChangeToChosenPort();
}

void Panel::Click(Button button, int index, CommandSource source) {
    if (button == Button::Command1) {
        Report(events_, event::ProgramEnded{"Exit"});
        loop_.EndProgram();
    }
    const CommandRow* row = CommandFor(button);
    if (row == nullptr || CodeForButton(button, index) == 0) return;
    line_.Press(row->kind, index, source);
}

}  // namespace zmk7
