// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's modal message boxes: the no-answer question and the messages.

#include <string_view>

namespace zmk7 {

enum class MessageButtons { Ok, AbortRetryIgnore };
enum class MessageChoice { Ok, Abort, Retry, Ignore };

class Prompts {
public:
    virtual ~Prompts() = default;
    // Modal message box with the critical icon; returns the button chosen. Texts are UTF-8.
    virtual MessageChoice MessageBox(std::string_view text, std::string_view title, MessageButtons buttons) = 0;
};

}  // namespace zmk7
