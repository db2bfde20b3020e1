// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window's tests share: one QApplication for the test program, a recording Events, and an
// answer for the next modal message box.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "interfaces/view.hpp"
#include "qt/c_locale.hpp"
#include "qt/event_loop.hpp"
#include "qt/main_window.hpp"

namespace zmk7::test {

inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "zmk7-test";
    static char* argv[] = {name, nullptr};
    // The program's own event loop, so that the waits tested are the ones it runs.
    static auto* app = (ChooseEventLoop(), new QApplication(argc, argv));
    static const bool c_formats = (KeepFormatsInTheCLocale(), true);
    (void)c_formats;
    return *app;
}

// A fixture's first member, so that the application exists before any widget of the fixture.
struct WithApplication {
    WithApplication() { TestApplication(); }
};

// Events that only record what the window reported.
struct RecordingEvents : Events {
    int loads = 0;
    int unloads = 0;
    int ticks = 0;
    std::vector<std::pair<Button, int>> clicks;
    std::function<void()> on_load;

    void Form_Load() override {
        ++loads;
        if (on_load) on_load();
    }
    void Form_Unload() override { ++unloads; }
    void Timer1_Timer() override { ++ticks; }
    void Click(Button button, int index, CommandSource source) override {
        clicks.emplace_back(button, index);
        sources.push_back(source);
    }
    void AllOffNow(CommandSource source) override { all_off_now.push_back(source); }
    void ModalBoxShown() override { ++boxes_shown; }
    std::vector<CommandSource> sources;
    std::vector<CommandSource> all_off_now;
    int boxes_shown = 0;
};

// While it lives, hands every modal message box that comes up to `answer`, which reads it and picks a
// button; keeps the texts of all the boxes seen.
class MessageBoxAnswers {
public:
    explicit MessageBoxAnswers(std::function<void(QMessageBox&)> answer) : answer_(std::move(answer)) {
        watch_.setInterval(5);
        QObject::connect(&watch_, &QTimer::timeout, &watch_, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            texts.push_back(box->text());
            answer_(*box);
        });
        watch_.start();
    }
    std::vector<QString> texts;

private:
    std::function<void(QMessageBox&)> answer_;
    QTimer watch_;
};

}  // namespace zmk7::test
