/*
 * Checks that plat::TickCount64 counts milliseconds, using a short sleep and wide bounds.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Clock, IsMonotonicAndCountsMilliseconds) {
    const uint64_t a = plat::TickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t b = plat::TickCount64();
    EXPECT_GE(b - a, 19u);
    // The difference is unsigned, so a clock that went back would give a huge number and fail
    // here.
    EXPECT_LE(b - a, 5000u);
}
