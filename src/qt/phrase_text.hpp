// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "crate/texts.hpp"

namespace zmk7 {

// The panel's own windows speak English for now.
inline QString En(const texts::Phrase& phrase) {
    return QString::fromUtf8(phrase.en.data(), qsizetype(phrase.en.size()));
}

}  // namespace zmk7
