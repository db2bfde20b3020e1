// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the window's X display can be reached, asked before Qt is, which would abort without one.

#include <optional>
#include <string>

namespace zmk7 {

// When the window would open on X11 (Qt's platform xcb, by default or as -platform or QT_QPA_PLATFORM
// name it) and that display cannot be reached: the display's name, "" when none is set. Nothing when it
// can be reached, or when another platform (offscreen, Wayland) is Qt's to judge.
std::optional<std::string> UnreachableDisplay(int argc, char** argv);

}  // namespace zmk7
