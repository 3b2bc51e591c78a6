#include "playback/mediaTimer.h"
#include "runtime/thrownCode.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "threadNames.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Owner : public KOV_CMediaTimer<Owner> {
public:
    ~Owner() override { KillAllTimers(); }

    void OnTick(int index, int user) {
        if (inTick[index].exchange(true)) overlapped = true;
        {
            std::lock_guard<std::mutex> g(lock);
            ticks[index].push_back(Clock::now());
            threads[index] = std::this_thread::get_id();
            policies[index] = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            users[index] = user;
        }
        if (sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        if (newPeriod[index]) SetTimerPeriod(index, newPeriod[index] + (wobble ? Count(index) % 2 : 0));
        if (holdAfterPeriodMs) std::this_thread::sleep_for(std::chrono::milliseconds(holdAfterPeriodMs));
        if (endAfter[index] && Count(index) >= endAfter[index]) KillTimerNoWait(index);
        inTick[index] = false;
        std::lock_guard<std::mutex> g(lock);
        ticked.notify_all();
    }

    int Count(int index) {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<int>(ticks[index].size());
    }

    // Waits until done() holds, tested under the lock after each tick; false
    // when the hang guard ran out.
    template <class Done>
    bool Await(Done done) {
        std::unique_lock<std::mutex> g(lock);
        return ticked.wait_for(g, 30s, done);
    }
    bool AwaitCount(int index, int n) {
        return Await([&] { return static_cast<int>(ticks[index].size()) >= n; });
    }
    // n more ticks of entry `clock` measure out a time in which another entry
    // would have ticked, without the test's own clock.
    bool AwaitMoreTicks(int clock, int n) { return AwaitCount(clock, Count(clock) + n); }

    std::mutex lock;
    std::condition_variable ticked;  // a tick ended
    std::vector<Clock::time_point> ticks[MEDIA_TIMER_COUNT];
    std::thread::id threads[MEDIA_TIMER_COUNT];
    int users[MEDIA_TIMER_COUNT] = {};
    int policies[MEDIA_TIMER_COUNT] = {};
    std::atomic<bool> inTick[MEDIA_TIMER_COUNT] = {};
    std::atomic<bool> overlapped{false};
    std::atomic<int> newPeriod[MEDIA_TIMER_COUNT] = {};
    std::atomic<int> endAfter[MEDIA_TIMER_COUNT] = {};
    int sleepMs = 0;
    int holdAfterPeriodMs = 0;  // a tick that waits for a core after it set its next period
    bool wobble = false;        // each tick sets a period 1 ms off the last, as one following the sound does
};

const auto GeneralCode = ThrownCode<KOV_EGeneralException>;

TEST(MediaTimer, EntryTableRules) {
    Owner owner;
    for (int i = 0; i < MEDIA_TIMER_COUNT; ++i) EXPECT_EQ(owner.AddTimer(i, 50, 1, &Owner::OnTick), i);
    EXPECT_EQ(GeneralCode([&] { owner.AddTimer(0, 50, 0, &Owner::OnTick); }), GENERAL_ERR_SLOT);
    // bad indices and states
    for (int bad : {-1, 10, 11}) {
        EXPECT_EQ(GeneralCode([&] { owner.StopTimer(bad); }), GENERAL_ERR_SLOT);
        EXPECT_EQ(GeneralCode([&] { owner.RestartTimer(bad); }), GENERAL_ERR_SLOT);
        EXPECT_EQ(GeneralCode([&] { owner.KillTimer(bad); }), GENERAL_ERR_SLOT);
    }
    EXPECT_EQ(GeneralCode([&] { owner.StopTimer(3); }), -1);  // stopping a stopped entry is fine
    EXPECT_EQ(GeneralCode([&] { owner.RestartTimer(3); }), -1);
    EXPECT_EQ(GeneralCode([&] { owner.RestartTimer(3); }), GENERAL_ERR_SLOT);  // running
    owner.KillTimer(3);
    EXPECT_EQ(GeneralCode([&] { owner.StopTimer(3); }), GENERAL_ERR_SLOT);  // inactive
    EXPECT_EQ(owner.FindFreeTimerSlot(), 3);
    EXPECT_EQ(owner.AddTimer(0, 50, 1, &Owner::OnTick), 3);
    EXPECT_EQ(GeneralCode([&] { owner.AddTimer(0, 0, 0, &Owner::OnTick); }), GENERAL_ERR_SLOT);
    owner.KillTimer(9);
    EXPECT_EQ(GeneralCode([&] { owner.AddTimer(0, 0, 0, &Owner::OnTick); }), GENERAL_ERR_START);
    EXPECT_EQ(owner.FindFreeTimerSlot(), 9);
}

TEST(MediaTimer, CreatedStoppedTicksOnlyAfterRestart) {
    Owner owner;
    const int i = owner.AddTimer(42, 5, 1, &Owner::OnTick);
    const int clock = owner.AddTimer(0, 5, 0, &Owner::OnTick);
    ASSERT_TRUE(owner.AwaitMoreTicks(clock, 12));
    EXPECT_EQ(owner.Count(i), 0);
    owner.RestartTimer(i);
    ASSERT_TRUE(owner.AwaitCount(i, 3));
    owner.StopTimer(i);
    const int ticks = owner.Count(i);
    EXPECT_EQ(owner.users[i], 42);
    ASSERT_TRUE(owner.AwaitMoreTicks(clock, 10));
    EXPECT_LE(owner.Count(i), ticks + 1);  // at most one tick was under way
}

// Period accuracy: ticks on absolute deadlines. Timing figures are printed;
// only what no load can change is asserted: the beat never runs ahead of its
// period (at most one late tick is made up).
TEST(MediaTimer, PeriodAccuracy) {
    Owner owner;
    const int periodMs = 20;
    const int i = owner.AddTimer(0, periodMs, 0, &Owner::OnTick);
    ASSERT_TRUE(owner.AwaitCount(i, 50));
    owner.KillTimer(i);
    std::vector<double> gaps;
    {
        std::lock_guard<std::mutex> g(owner.lock);
        for (size_t k = 1; k < owner.ticks[i].size(); ++k)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(owner.ticks[i][k] - owner.ticks[i][k - 1]).count());
    }
    ASSERT_FALSE(gaps.empty());
    double mean = 0;
    for (double g : gaps) mean += g;
    mean /= gaps.size();
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    std::printf("media timer: period %d ms, %zu ticks, mean %.3f ms, p99 %.3f ms\n", periodMs, gaps.size() + 1, mean,
                p99);
    EXPECT_GE(gaps.size() + 1, 50u);
    EXPECT_LE(gaps.size(), mean * gaps.size() / periodMs + 2);
}

// Beats never come in bursts (at most one late tick is made up), so n ticks
// at a period p span at least (n - 2) p: a count that needs a shorter span
// proves a shorter period, however late a loaded machine runs the ticks.
TEST(MediaTimer, PeriodChangesFromTheTickAndRestartUsesTheAddedPeriod) {
    Owner owner;
    const auto spanMs = [&](int index, size_t from) {
        std::lock_guard<std::mutex> g(owner.lock);
        const auto& t = owner.ticks[index];
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.back() - t[from]).count();
    };
    const int i = owner.AddTimer(0, 10, 0, &Owner::OnTick);
    owner.newPeriod[i] = 40;
    ASSERT_TRUE(owner.AwaitCount(i, 8));
    owner.StopTimer(i);
    // from the first tick on the beat is 40 ms: no more ticks than that allows
    const int slow = owner.Count(i);
    EXPECT_LE(slow - 1, spanMs(i, 0) / 40 + 2);
    owner.newPeriod[i] = 0;
    owner.SetTimerPeriod(i, 40);  // stopped, and the same period: nothing happens
    {
        std::lock_guard<std::mutex> g(owner.lock);
        owner.ticks[i].clear();
    }
    // a restart runs at the period the entry was added with again: ten ticks
    // come in far fewer than ten beats of an entry at 40 ms started with it
    const int beat40 = owner.AddTimer(0, 40, 0, &Owner::OnTick);
    owner.RestartTimer(i);
    ASSERT_TRUE(owner.AwaitCount(i, 10));
    owner.StopTimer(i);
    EXPECT_LT(owner.Count(beat40), owner.Count(i) - 4);
}

// A tick sets its next period from what it has just measured, so the period
// counts from then: a tick held after that (waiting for a core) does not push
// the next one back by as long as it was held. Here the hold outlasts the
// period, so each next tick is already due as the held one returns; counted
// from the return instead, no two ticks could come closer than hold + period.
TEST(MediaTimer, PeriodCountsFromWhenTheTickSetIt) {
    Owner owner;
    const int periodMs = 100;
    owner.holdAfterPeriodMs = 150;
    owner.wobble = true;
    const int i = owner.AddTimer(0, 10, 0, &Owner::OnTick);
    owner.newPeriod[i] = periodMs;
    ASSERT_TRUE(owner.AwaitCount(i, 5));
    owner.KillTimer(i);
    std::lock_guard<std::mutex> g(owner.lock);
    const auto& t = owner.ticks[i];
    auto closest = t[1] - t[0];
    for (size_t k = 2; k < t.size(); ++k) closest = std::min(closest, t[k] - t[k - 1]);
    EXPECT_LT(closest, std::chrono::milliseconds(owner.holdAfterPeriodMs + periodMs));
}

TEST(MediaTimer, TicksOfOneEntryNeverOverlapAndEntriesHaveOwnThreads) {
    Owner owner;
    owner.sleepMs = 15;  // longer than the period
    const int a = owner.AddTimer(1, 5, 0, &Owner::OnTick);
    const int b = owner.AddTimer(2, 5, 0, &Owner::OnTick);
    ASSERT_TRUE(owner.Await([&] { return owner.ticks[a].size() >= 3 && owner.ticks[b].size() >= 3; }));
    // what ps -L and a debugger show for each entry's thread
    EXPECT_EQ(ThreadsNamed("tick"), 2);
    owner.KillTimer(a);
    owner.KillTimer(b);
    owner.KillAllTimers();  // joins any the kills left to end later
    EXPECT_EQ(ThreadsNamed("tick"), 0);
    EXPECT_FALSE(owner.overlapped.load());
    EXPECT_GT(owner.Count(a), 2);
    EXPECT_NE(owner.threads[a], owner.threads[b]);
    EXPECT_NE(owner.threads[a], std::this_thread::get_id());
}

// A tick must not wait for a core behind ordinary threads, however many: it
// runs realtime. The test's process may do that only as root (a user's goes
// through the desktop).
TEST(MediaTimer, TicksRunAboveNormalPriority) {
    if (geteuid() != 0) GTEST_SKIP() << "raising a thread needs root here";
    Owner owner;
    const int a = owner.AddTimer(1, 5, 0, &Owner::OnTick);
    ASSERT_TRUE(owner.AwaitCount(a, 1));
    owner.KillTimer(a);
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_EQ(owner.policies[a], SCHED_RR);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "only the timer's own thread is raised";
}

TEST(MediaTimer, TickKillsItsOwnEntry) {
    Owner owner;
    const int i = 0;  // the first free entry
    owner.endAfter[i] = 3;
    ASSERT_EQ(owner.AddTimer(0, 5, 0, &Owner::OnTick), i);
    const int clock = owner.AddTimer(0, 5, 0, &Owner::OnTick);
    ASSERT_TRUE(owner.Await([&] { return owner.FindFreeTimerSlot() == i; }));
    ASSERT_TRUE(owner.AwaitMoreTicks(clock, 6));
    EXPECT_EQ(owner.Count(i), 3);
    // the freed entry is reused; the ended thread is joined on the way
    owner.endAfter[i] = 0;
    EXPECT_EQ(owner.AddTimer(0, 5, 1, &Owner::OnTick), i);
}

TEST(MediaTimer, ManyAddAndKillCycles) {
    Owner owner;
    for (int round = 0; round < 100; ++round) {
        const int i = owner.AddTimer(round, 1, round % 2, &Owner::OnTick);
        if (round % 3 == 0) std::this_thread::sleep_for(1ms);
        owner.KillTimer(i);
    }
    EXPECT_EQ(owner.FindFreeTimerSlot(), 0);
}

}  // namespace
