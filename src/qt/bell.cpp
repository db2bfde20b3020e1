// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/bell.hpp"

#include <QApplication>

namespace zmk7 {

void Bell::Play() { QApplication::beep(); }

}  // namespace zmk7
