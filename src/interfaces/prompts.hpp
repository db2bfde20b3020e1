// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's modal message boxes: the no-answer question and the messages.

#include <string_view>

#include "interfaces/message.hpp"

namespace zmk7 {

enum class MessageButtons { Ok, AbortRetryIgnore };
enum class MessageChoice { Ok, Abort, Retry, Ignore };

class Prompts {
public:
    virtual ~Prompts() = default;
    // Modal message box with the critical icon; returns the button chosen. The title is a text of
    // texts.hpp as the message's are; both are rendered in the operator's language.
    virtual MessageChoice MessageBox(const Message& text, std::string_view title, MessageButtons buttons) = 0;
};

}  // namespace zmk7
