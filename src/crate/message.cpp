// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/message.hpp"

#include <locale.h>
#include <clocale>
#include <cstring>
#include <utility>

namespace zmk7 {

// Turns a message tree into one string: Render walks the tree, asks the language object for each
// text and system reason, and passes a template with its rendered arguments to Fill. SourceText
// runs the same walk with a language that leaves the texts untranslated.
std::string Fill(std::string_view text, const std::vector<std::string>& arguments) {
    std::string filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A placeholder is one digit, 1 to 9, so "%12" is the first argument followed by "2". With
        // a single argument, "%3" fails the size test below and is copied as it stands.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < arguments.size()) {
                filled += arguments[n];
                ++i;
                continue;
            }
        }
        filled += text[i];
    }
    return filled;
}

// Recursive: an argument or a paragraph may itself be a template with arguments of its own.
std::string Render(const Message& message, const MessageLanguage& language) {
    switch (message.kind) {
    case Message::Kind::Value: return message.value;
    case Message::Kind::SystemError: return language.SystemErrorText(message.error);
    case Message::Kind::Paragraphs: {
        std::string text;
        for (const Message& paragraph : message.args) {
            // Leading paragraphs that render empty leave no blank lines before the first text.
            if (!text.empty()) text += "\n\n";
            text += Render(paragraph, language);
        }
        return text;
    }
    case Message::Kind::Text: break;
    }
    std::vector<std::string> arguments;
    arguments.reserve(message.args.size());
    for (const Message& argument : message.args) arguments.push_back(Render(argument, language));
    return Fill(language.Translate(message.text), arguments);
}

namespace {

struct Source : MessageLanguage {
    std::string Translate(std::string_view text) const override { return std::string(text); }
    std::string SystemErrorText(int error) const override {
        // The C locale's reasons are English, whatever the process's own locale says.
        static const locale_t c = newlocale(LC_MESSAGES_MASK, "C", locale_t{});
        // Falls back to the process's own locale when the C locale could not be created.
        return c != locale_t{} ? strerror_l(error, c) : std::strerror(error);
    }
};

}  // namespace

std::string SourceText(const Message& message) { return Render(message, Source{}); }

}  // namespace zmk7
