// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry boxes one command reads, all at once: either every value, or one message that names each
// box that holds no voltage 0,0..999,9.

#include <functional>
#include <string>
#include <vector>

#include "crate/message.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

class Entries {
public:
    using Reader = std::function<std::string(Entry entry, int channel)>;
    explicit Entries(Reader read) : read_(std::move(read)) {}

    // The box's voltage in tenths; 0 when it holds none, and the box is named in the message.
    int Tenths(Entry entry, int channel);

    // The message that names each box refused; empty when all were usable.
    Message Refusal() const;
    // What the refused boxes held, quoted and joined: "\"abc\", \"\"".
    std::string RefusedTexts() const;

private:
    Reader read_;
    std::vector<Message> refused_;
    std::vector<std::string> refused_texts_;
};

}  // namespace zmk7
