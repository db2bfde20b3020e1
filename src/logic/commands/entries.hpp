// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry boxes one command reads, all at once: either every value, or one message that names each
// box that holds no voltage 0,0..999,9.

#include <optional>
#include <string>
#include <vector>

#include "interfaces/view.hpp"

namespace zmk7 {

class Entries {
public:
    explicit Entries(const View& view) : view_(view) {}
    // With `given`, every box the command reads is read as that text instead: a value that travels
    // with a remote command passes the same checks and never touches the operator's box.
    Entries(const View& view, std::optional<std::string> given) : view_(view), given_(std::move(given)) {}

    // The box's voltage; 0 when it holds none, and the box is named in the message.
    double Read(Entry entry, int channel);

    // The message that names each box refused; empty when all were usable.
    std::string Refusal() const;

private:
    const View& view_;
    std::optional<std::string> given_;
    std::vector<std::string> refused_;
};

}  // namespace zmk7
