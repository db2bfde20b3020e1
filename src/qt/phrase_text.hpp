// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows' own texts, and the texts of texts.hpp, as Qt strings.

#include <QString>
#include <string_view>

#include "crate/texts.hpp"

namespace zmk7 {

inline QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The panel's own windows speak English for now.
inline QString En(const texts::Phrase& phrase) { return FromUtf8(phrase.en); }

}  // namespace zmk7
