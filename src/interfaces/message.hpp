// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A message for the operator as a whole template and its arguments, so that the window renders it in the
// operator's language: the template is a text of texts.hpp, whose Czech is the source of every translation.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zmk7 {

struct Message {
    enum class Kind {
        Text,         // `text` with "%1".."%9" filled by `args`, each rendered in turn
        Value,        // `value` shown as it is: a device, a number, a program's own detail
        SystemError,  // the system's reason for the errno `error`
        Paragraphs,   // `args` one after the other, a blank line between two
    };
    Kind kind = Kind::Text;
    std::string_view text;
    std::vector<Message> args;
    std::string value;
    int error = 0;

    bool empty() const { return kind == Kind::Text && text.empty(); }
    friend bool operator==(const Message&, const Message&) = default;
};

inline Message Text(std::string_view text, std::vector<Message> args = {}) {
    return Message{Message::Kind::Text, text, std::move(args), {}, 0};
}
inline Message Value(std::string value) { return Message{Message::Kind::Value, {}, {}, std::move(value), 0}; }
inline Message SystemError(int error) { return Message{Message::Kind::SystemError, {}, {}, {}, error}; }
inline Message Paragraphs(std::vector<Message> paragraphs) {
    return Message{Message::Kind::Paragraphs, {}, std::move(paragraphs), {}, 0};
}

}  // namespace zmk7
