// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the link shows the frame it is about to send: the window's echo box.

#include <string_view>

namespace zmk7 {

class LineEcho {
public:
    virtual ~LineEcho() = default;
    // The frame as it goes on the line, 8-bit characters, terminator included.
    virtual void ShowFrame(std::string_view frame) = 0;
};

}  // namespace zmk7
