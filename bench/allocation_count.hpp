// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every operator new of the program, counted; the benchmarks report them per call.

#include <cstdint>

namespace zmk7::bench {

std::uint64_t Allocations();

}  // namespace zmk7::bench
