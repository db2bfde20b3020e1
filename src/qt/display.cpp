// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/display.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace zmk7 {

namespace {

std::function<void()>* on_display_loss = nullptr;

// Whether the application's X connection is broken: the one exit that Qt's xcb platform makes itself.
bool X11ConnectionBroken() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr && x11->connection() != nullptr && xcb_connection_has_error(x11->connection()) != 0;
}

// The value of Qt's option `name` (-name VALUE, --name VALUE or -name=VALUE), if given.
std::optional<std::string> QtOption(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--")) argument.remove_prefix(1);
        if (!argument.starts_with("-")) continue;
        argument.remove_prefix(1);
        if (argument == name && i + 1 < argc) return std::string(argv[i + 1]);
        if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=')
            return std::string(argument.substr(name.size() + 1));
    }
    return std::nullopt;
}

// Whether every platform of a "name;fallback" list is X11: a fallback elsewhere is Qt's to try.
bool OnlyX11(std::string_view platforms) {
    for (;;) {
        const std::size_t end = platforms.find(';');
        if (!platforms.substr(0, end).starts_with("xcb")) return false;
        if (end == std::string_view::npos) return true;
        platforms.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::string> UnreachableDisplay(int argc, char** argv) {
    std::string platform = "xcb";
    if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); chosen != nullptr && *chosen != '\0') platform = chosen;
    if (const auto given = QtOption(argc, argv, "platform")) platform = *given;
    if (!OnlyX11(platform)) return std::nullopt;

    std::string display;
    if (const char* named = std::getenv("DISPLAY"); named != nullptr) display = named;
    if (const auto given = QtOption(argc, argv, "display")) display = *given;
    if (display.empty()) return display;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (reached) return std::nullopt;
    return display;
}

OnDisplayLoss::OnDisplayLoss(std::function<void()> lost) {
    // atexit runs its handlers in the reverse order of their registration: this one before the port's.
    static const bool registered = std::atexit([] {
                                       if (on_display_loss == nullptr || !X11ConnectionBroken()) return;
                                       std::function<void()> run = std::exchange(*on_display_loss, nullptr);
                                       // The process is leaving: a clean-up that fails must not stop it.
                                       try {
                                           if (run) run();
                                       } catch (...) {}
                                   }) == 0;
    (void)registered;
    on_display_loss = new std::function<void()>(std::move(lost));
}

OnDisplayLoss::~OnDisplayLoss() { delete std::exchange(on_display_loss, nullptr); }

}  // namespace zmk7
