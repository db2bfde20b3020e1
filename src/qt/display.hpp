// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the window's X display can be reached, asked before Qt is, which would abort without one.

#include <functional>
#include <optional>
#include <string>

namespace zmk7 {

// When the window would open on X11 (Qt's platform xcb, by default or as -platform or QT_QPA_PLATFORM
// name it) and that display cannot be reached: the display's name, "" when none is set. Nothing when it
// can be reached, or when another platform (offscreen, Wayland) is Qt's to judge.
std::optional<std::string> UnreachableDisplay(int argc, char** argv);

// Qt leaves with exit(1) from its event loop when its X connection breaks (the server gone, the
// connection killed by another client), past every ender of the program's own. While one of these
// lives, `lost` runs in that exit, on the window's thread, with the stack that called exit still whole.
class OnDisplayLoss {
public:
    explicit OnDisplayLoss(std::function<void()> lost);
    ~OnDisplayLoss();
    OnDisplayLoss(const OnDisplayLoss&) = delete;
    OnDisplayLoss& operator=(const OnDisplayLoss&) = delete;
};

}  // namespace zmk7
