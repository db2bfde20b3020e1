// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry boxes one command reads, all at once: either every value, or one message that names each
// box that holds no voltage 0,0..999,9.

#include <string>
#include <vector>

#include "interfaces/prompts.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

class Entries {
public:
    explicit Entries(const View& view) : view_(view) {}

    // The box's voltage; 0 when it holds none, and the box is named in the message.
    double Read(Entry entry, int channel);

    // Tells the operator which boxes were refused; true when all were usable.
    bool AllUsable(Prompts& prompts) const;

private:
    const View& view_;
    std::vector<std::string> refused_;
};

}  // namespace zmk7
