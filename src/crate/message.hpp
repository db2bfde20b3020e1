// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rendering a message: its texts in a language, its arguments filled in.

#include <string>
#include <string_view>
#include <vector>

#include "interfaces/message.hpp"

namespace zmk7 {

// Fills "%1", "%2", ... of a template with its arguments, in one pass: an argument's own "%2" stays as
// it is, as does a "%" that no argument follows.
std::string Fill(std::string_view text, const std::vector<std::string>& arguments);

// How a message renders one of its texts and a system error; the window's rendering translates.
struct MessageLanguage {
    virtual ~MessageLanguage() = default;
    virtual std::string Translate(std::string_view text) const = 0;
    virtual std::string SystemErrorText(int error) const = 0;
};

std::string Render(const Message& message, const MessageLanguage& language);

// The message in its source texts, the system's reasons in English: what the journal and the tests read.
std::string SourceText(const Message& message);

}  // namespace zmk7
