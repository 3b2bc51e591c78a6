#include "platform/stopSignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "mainLoopPump.h"

namespace {

// Each stop request is noted on the main loop and leaves the process running.
TEST(StopSignals, EachStopRequestIsNotedOnTheMainLoop) {
    plat::StopSignals stops;
    ASSERT_TRUE(stops.Watch());
    EXPECT_EQ(stops.Received(), 0);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(PumpUntil([&] { return stops.Received() == signal; })) << signal;
    }
}

}  // namespace
