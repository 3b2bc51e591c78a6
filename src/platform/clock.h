#pragma once
#include <cstdint>

namespace plat {

// Milliseconds of a monotonic clock that ignores changes of the wall clock;
// every time-out and period of the program is measured on it.
uint64_t TickCount64();

// The low 32 bits, for code that compares tick values with wrap-around.
uint32_t TickCount();

}  // namespace plat
