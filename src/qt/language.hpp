// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's language for messages: Czech, the messages' own, unless another is chosen. A language
// is a catalogue translations/zmk7_<code>.qm (built in, or a file in the data folders' zmk7/translations);
// Qt's own catalogues follow it for the dialogs' standard buttons.

#include <QString>
#include <string_view>

#include "crate/message.hpp"

namespace zmk7 {

inline constexpr const char* kSourceLanguage = "cs";

// The language asked for: the option's when given, else the setting's; "auto" asks the environment's
// locale ("en_GB" tries en_GB, then en). Empty or "cs": the source.
QString ChosenLanguage(const QString& option, const QString& setting);

// Puts the language in force for the application's messages. Returns false, with the reason, when no
// catalogue for it is there: the messages then stay Czech.
bool UseLanguage(const QString& code, QString* why = nullptr);
// The language in force ("cs" when none was put in force).
QString LanguageInForce();

// A text of texts.hpp in the language in force.
QString Tr(std::string_view text);
// A message in the language in force, the system's reasons in it as well.
QString Rendered(const Message& message);
const MessageLanguage& OperatorLanguage();

}  // namespace zmk7
