// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/c_locale.hpp"

#include <QLocale>
#include <clocale>

namespace zmk7 {

void KeepFormatsInTheCLocale() {
    for (const int category : {LC_NUMERIC, LC_TIME, LC_MONETARY, LC_COLLATE, LC_MESSAGES})
        std::setlocale(category, "C");
    // Widgets that format by their locale (a spin box's "0.5") follow the default one.
    QLocale::setDefault(QLocale::c());
}

}  // namespace zmk7
