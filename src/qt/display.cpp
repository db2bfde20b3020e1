// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/display.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace zmk7 {

namespace {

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

}  // namespace zmk7
