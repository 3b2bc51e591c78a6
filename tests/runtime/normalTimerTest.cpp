#include "runtime/normalTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/diagLog.h"
#include "runtime/thrownCode.h"

namespace {

using namespace std::chrono_literals;

class Owner {
public:
    // Every call is recorded; then `react` (when set) decides the result.
    int Tick(int index, INT_PTR argument) {
        {
            std::lock_guard lk(lock);
            calls.push_back(index);
            arguments.push_back(argument);
        }
        counts[index].fetch_add(1);
        return react ? react(index) : 0;
    }

    std::vector<int> Calls() {
        std::lock_guard lk(lock);
        return calls;
    }

    // Waits (generously) until slot `index` was called n times in all.
    bool AwaitCalls(int index, int n) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;  // hang guard only
        while (counts[index].load() < n) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::mutex lock;
    std::vector<int> calls;
    std::vector<INT_PTR> arguments;
    std::atomic<int> counts[TIMER_SLOT_COUNT] = {};
    std::function<int(int)> react;  // set before the first timer starts
    KOV_CNormalTimer<Owner> timer;  // last: stops before the rest goes
};

const auto SlotError = ThrownCode<KOV_EGeneralException>;

TEST(NormalTimer, TicksPerPeriod) {
    struct Case {
        int period;
        int ticks;
    };
    const Case table[] = {{1, 1},    {14, 1},   {15, 1},    {16, 2},     {30, 2}, {100, 7},
                          {250, 17}, {500, 34}, {1000, 67}, {1500, 100}, {0, 1},  {-20, 1}};
    for (const Case& c : table) EXPECT_EQ(KOV_CNormalTimerCore::TicksFor(c.period), c.ticks) << c.period;
}

TEST(NormalTimer, PeriodicTimerRunsUntilKilled) {
    Owner o;
    const int index = o.timer.AddTimer(&o, 77, 30, &Owner::Tick);
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(o.AwaitCalls(0, 5));
    o.timer.KillTimer(index);
    const int after = o.counts[0].load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(o.counts[0].load(), after);  // nothing after the last kill returned
    std::lock_guard lk(o.lock);
    for (INT_PTR a : o.arguments) EXPECT_EQ(a, 77);
}

TEST(NormalTimer, FirstCallComesAfterTheWholePeriod) {
    Owner o;
    const auto start = std::chrono::steady_clock::now();
    // The call count moves before the reaction runs: wait for the reaction's
    // own record of the time, not for the count.
    std::promise<int64_t> first;
    std::future<int64_t> firstMs = first.get_future();
    o.react = [&](int) {
        first.set_value(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        return 1;  // one-shot: the reaction runs once
    };
    o.timer.AddTimer(&o, 0, 150, &Owner::Tick);  // 10 ticks
    ASSERT_EQ(firstMs.wait_for(30s), std::future_status::ready);
    // A loaded machine only delays ticks; ten of them never come early (up to
    // a millisecond each of clock rounding).
    EXPECT_GE(firstMs.get(), 140);
}

TEST(NormalTimer, OneShotTimerRunsOnceAndTheThreadEndsAndRestarts) {
    Owner o;
    o.react = [](int) { return 1; };
    EXPECT_EQ(o.timer.AddTimer(&o, 0, 15, &Owner::Tick), 0);
    ASSERT_TRUE(o.AwaitCalls(0, 1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(o.counts[0].load(), 1);
    EXPECT_EQ(SlotError([&] { o.timer.KillTimer(0); }), GENERAL_ERR_SLOT);  // it ended itself
    // The thread ended with its last timer; the next timer starts a new one.
    EXPECT_EQ(o.timer.AddTimer(&o, 0, 15, &Owner::Tick), 0);
    ASSERT_TRUE(o.AwaitCalls(0, 2));
}

TEST(NormalTimer, AFourthTimerIsRefusedAndTheThreeRunOn) {
    Owner o;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.timer.AddTimer(&o, i, 15, &Owner::Tick), i);
    EXPECT_EQ(SlotError([&] { o.timer.AddTimer(&o, 3, 15, &Owner::Tick); }), GENERAL_ERR_SLOT);
    const int before = o.counts[2].load();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(o.AwaitCalls(i, before + 3));
}

TEST(NormalTimer, KillingBadSlotsThrows) {
    Owner o;
    for (int index : {3, -1, 0, 2}) EXPECT_EQ(SlotError([&] { o.timer.KillTimer(index); }), GENERAL_ERR_SLOT) << index;
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    EXPECT_EQ(SlotError([&] { o.timer.KillTimer(1); }), GENERAL_ERR_SLOT);
    o.timer.KillTimer(0);
    EXPECT_EQ(SlotError([&] { o.timer.KillTimer(0); }), GENERAL_ERR_SLOT);
}

TEST(NormalTimer, KillingATimerThatMayHaveEndedNeverThrows) {
    Owner o;
    for (int index : {-1, 3, 0}) EXPECT_NO_THROW(o.timer.KillTimerIfRunning(index, "absent")) << index;
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    o.timer.KillTimerIfRunning(0, "running");
    EXPECT_EQ(SlotError([&] { o.timer.KillTimer(0); }), GENERAL_ERR_SLOT) << "the running timer was killed";
}

TEST(NormalTimer, TimersDueInTheSameWakeRunInSlotOrder) {
    Owner o;
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    ASSERT_TRUE(o.AwaitCalls(1, 10));
    const std::vector<int> calls = o.Calls();  // taken while both run: a cut wake is a lone 0 at the end
    o.timer.KillTimer(1);
    o.timer.KillTimer(0);
    size_t first1 = 0;
    while (calls[first1] != 1) ++first1;
    ASSERT_GT(first1, 0u);
    // From the first wake serving both: 0 then 1 in every wake.
    for (size_t i = first1 - 1; i + 1 < calls.size(); i += 2) {
        EXPECT_EQ(calls[i], 0) << i;
        EXPECT_EQ(calls[i + 1], 1) << i;
    }
}

TEST(NormalTimer, KillingOneTimerStopsItsCallsAtOnce) {
    Owner o;
    o.react = [](int) {
        std::this_thread::sleep_for(2ms);  // widen the window of a call in progress
        return 0;
    };
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(o.AwaitCalls(1, o.counts[1].load() + 1));
        o.timer.KillTimer(1);
        const int after = o.counts[1].load();
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(o.counts[1].load(), after) << round;
        ASSERT_EQ(o.timer.AddTimer(&o, 0, 15, &Owner::Tick), 1);
    }
}

TEST(NormalTimer, AnEndingCallbackLeavesAReusedSlotAlone) {
    Owner o;
    std::atomic<int> replaced{0};
    // Slot 0's first call kills its own timer, starts a new one in the same
    // slot, and then reports that its (old) timer is done.
    o.react = [&](int index) {
        if (index == 0 && replaced.exchange(1) == 0) {
            o.timer.KillTimer(0);
            EXPECT_EQ(o.timer.AddTimer(&o, 0, 15, &Owner::Tick), 0);
            return 1;
        }
        return 0;
    };
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    ASSERT_TRUE(o.AwaitCalls(0, 5));  // the new timer lives on
    o.timer.KillTimer(0);
}

TEST(NormalTimer, CallbacksMayEndTheLastTimerOrAddOne) {
    Owner o;
    std::atomic<int> step{0};
    o.react = [&](int index) {
        if (step.load() == 2) return 0;
        if (index == 0 && step.exchange(1) == 0) o.timer.AddTimer(&o, 0, 15, &Owner::Tick);  // slot 1
        if (index == 1) {
            o.timer.KillTimer(0);
            o.timer.KillTimer(1);  // the last one, from its own callback: no wait for itself
        }
        return 0;
    };
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    ASSERT_TRUE(o.AwaitCalls(1, 1));
    std::this_thread::sleep_for(60ms);
    const int after = o.counts[0].load() + o.counts[1].load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(o.counts[0].load() + o.counts[1].load(), after);
    step = 2;
    EXPECT_EQ(o.timer.AddTimer(&o, 0, 15, &Owner::Tick), 0);
    ASSERT_TRUE(o.AwaitCalls(0, o.counts[0].load() + 2));
}

TEST(NormalTimer, AThrowingCallbackDoesNotStopTheOthers) {
    diag::Capture log(LogLevel::Warning);
    Owner o;
    o.react = [](int index) -> int {
        if (index == 0) throw std::runtime_error("callback failed");
        return 0;
    };
    o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
    o.timer.AddTimer(&o, 0, 30, &Owner::Tick);
    ASSERT_TRUE(o.AwaitCalls(0, 6));
    ASSERT_TRUE(o.AwaitCalls(1, 3));
    EXPECT_TRUE(log.Contains("timer 0 callback threw")) << log.Text();
}

TEST(NormalTimer, DestroyingStopsRunningTimers) {
    std::atomic<int> calls{0};
    {
        Owner o;
        o.react = [&](int) {
            calls.fetch_add(1);
            return 0;
        };
        o.timer.AddTimer(&o, 0, 15, &Owner::Tick);
        ASSERT_TRUE(o.AwaitCalls(0, 2));
    }
    const int after = calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.load(), after);
    {
        Owner idle;  // never given a timer
    }
    {
        Owner ended;
        ended.react = [](int) { return 1; };
        ended.timer.AddTimer(&ended, 0, 15, &Owner::Tick);
        ASSERT_TRUE(ended.AwaitCalls(0, 1));
    }
}

}  // namespace
