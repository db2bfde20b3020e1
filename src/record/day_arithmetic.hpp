// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace zmk7 {

// Milliseconds in a day of the record's local clock.
inline constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

// a / b rounded towards minus infinity: the day or bucket of a time before the epoch too.
inline constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace zmk7
