// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real message boxes, except that a box ends the benchmark: a run that needs the operator measured
// something else than the panel's own cost, and offscreen nobody could answer.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crate/message.hpp"
#include "qt/message_boxes.hpp"

namespace zmk7::bench {

class BenchPrompts final : public MessageBoxes {
public:
    using MessageBoxes::MessageBoxes;

    MessageChoice MessageBox(const Message& message, std::string_view title, MessageButtons) override {
        const std::string text = SourceText(message);
        std::fprintf(stderr, "zmk7-bench-poll: the panel would ask the operator:%.*s: %s\n", int(title.size()),
                     title.data(), text.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
};

}  // namespace zmk7::bench
