/*
 * Turns CLOCK_MONOTONIC into whole milliseconds, rounding down: 2 s plus 1,999,999 ns gives 2001.
 */
#include "platform/clock.h"

#include <ctime>

namespace plat {

uint64_t TickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Wraps to 0 after 4294967296 ms, about 49.7 days.
uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

}  // namespace plat
