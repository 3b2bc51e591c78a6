/*
 * Checks plat::Event, a signal that threads wait for, alone or several at a time. A manual event
 * stays set until Reset, while an automatic one is used up by the wait it satisfies. WaitAll takes
 * its events together or not at all, and WaitAny takes one and returns its index, or -1 on a
 * time-out. The racing tests use automatic events as locks: a successful wait takes the lock and
 * Set gives it back.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Event, ManualAndAutoReset) {
    struct Case {
        bool manual;
        bool initial;
        bool firstWait;
        bool secondWait;
    };
    // The second wait tells the two kinds apart: both rows that start signalled pass the first
    // wait, but just the manual one passes the second.
    const Case cases[] = {
        {true, false, false, false},
        {true, true, true, true},  // stays signalled
        {false, false, false, false},
        {false, true, true, false},  // consumed by the first wait
    };
    for (const Case& c : cases) {
        plat::Event e(c.manual, c.initial);
        EXPECT_EQ(e.Wait(0), c.firstWait) << c.manual << c.initial;
        EXPECT_EQ(e.Wait(1), c.secondWait) << c.manual << c.initial;
    }
    plat::Event m(true, false);
    m.Set();
    EXPECT_TRUE(m.Wait(0));
    m.Reset();
    EXPECT_FALSE(m.Wait(0));
}

TEST(Event, TimedWaitTimesOutAndWakesOnSet) {
    plat::Event e(false, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(50));
    // The bound lies a little under the 50 ms asked for, to allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        e.Set();
    });
    // Works in either order: if Set comes before this wait begins, the signal is kept for it.
    EXPECT_TRUE(e.Wait(plat::WAIT_INFINITE));
    setter.join();
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
    plat::Event e(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.Wait(5000)) woken.fetch_add(1);
        });
    for (int i = 0; i < 4; ++i) {
        e.Set();
        // The next Set waits until the last wake has been counted, so two signals cannot fall
        // together. After the second Set, for instance, the count must be exactly 2: one less is a
        // lost wake, one more a signal that released two waiters.
        for (int k = 0; k < 1000 && woken.load() < i + 1; ++k) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(woken.load(), i + 1);
    }
    for (auto& t : waiters) t.join();
}

TEST(Event, WaitAllIsAtomic) {
    plat::Event a(false, true), b(false, false), manual(true, true);
    plat::Event* all[] = {&a, &b, &manual};
    // b is not set, so this times out although the other two are signalled.
    EXPECT_FALSE(plat::WaitAll(all, 20));
    EXPECT_TRUE(a.Wait(0));  // the failed wait consumed nothing
    a.Set();
    b.Set();
    EXPECT_TRUE(plat::WaitAll(all, 0));
    // The successful wait used up both automatic events at once, while the manual one stays set.
    EXPECT_FALSE(a.Wait(0));
    EXPECT_FALSE(b.Wait(0));
    EXPECT_TRUE(manual.Wait(0));

    // Two threads race for both events: only one can hold the pair at a time.
    plat::Event x(false, true), y(false, true);
    plat::Event* pair[] = {&x, &y};
    std::atomic<int> holders{0};
    std::atomic<bool> overlap{false};
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(plat::WaitAll(pair, 5000));
            // fetch_add returns the count before the addition, so anything but 0 means the other
            // thread is inside too. The count has to go down before the Set calls, or the next
            // holder could enter and see a false overlap.
            if (holders.fetch_add(1) != 0) overlap = true;
            holders.fetch_sub(1);
            x.Set();
            y.Set();
        }
    };
    std::thread t1(worker), t2(worker);
    t1.join();
    t2.join();
    EXPECT_FALSE(overlap.load());
}

TEST(Event, WaitAnyReportsTheLowestSignalledIndex) {
    plat::Event a(false, false), b(true, true), c(false, true);
    plat::Event* events[] = {&a, &b, &c};
    // b and c are both signalled and the lower index wins. c must stay untouched, because the next
    // call still expects to find it at index 2; that call uses it up and the last one times out.
    EXPECT_EQ(plat::WaitAny(events, 0), 1);
    b.Reset();
    EXPECT_EQ(plat::WaitAny(events, 0), 2);
    EXPECT_EQ(plat::WaitAny(events, 10), -1);
}

// A wait on several events sleeps until a Set from another thread completes
// it; the same events are meanwhile taken one at a time by a plain Wait.
TEST(Event, SeveralEventWaitWakesOnAnotherThreadsSet) {
    struct Case {
        bool all;
        int expected;
    };
    // For WaitAll the expected 1 is true as a number, and for WaitAny the 2 is the index of c3.
    const Case cases[] = {{true, 1}, {false, 2}};
    for (const Case& c : cases) {
        plat::Event a(false, false), b(false, false), c3(false, false);
        plat::Event* events[] = {&a, &b, &c3};
        // Neither kind of wait returns -2, so it would show that the waiter never stored a result.
        int result = -2;
        std::thread waiter(
            [&] { result = c.all ? static_cast<int>(plat::WaitAll(events, 10000)) : plat::WaitAny(events, 10000); });
        // WaitAny gets no signal but c3, which makes its index certain whenever the waiter starts.
        if (c.all) {
            a.Set();
            b.Set();
        }
        c3.Set();
        waiter.join();
        EXPECT_EQ(result, c.expected) << c.all;
        EXPECT_FALSE(plat::WaitAny(events, 0) >= 0) << "the wait consumed what it reported";
    }

    // Plain waits and a wait for the pair contend for the same two events:
    // each is held by one thread at a time.
    plat::Event x(false, true), y(false, true);
    plat::Event* pair[] = {&x, &y};
    std::atomic<int> holdsX{0}, holdsY{0};
    std::atomic<bool> overlap{false};
    // Takes, counts itself in on the events it holds, counts itself out and gives back. The counts
    // drop before give, so a new holder does not meet an old count.
    auto hold = [&](auto take, auto give, bool onX, bool onY) {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(take());
            if (onX && holdsX.fetch_add(1) != 0) overlap = true;
            if (onY && holdsY.fetch_add(1) != 0) overlap = true;
            if (onX) holdsX.fetch_sub(1);
            if (onY) holdsY.fetch_sub(1);
            give();
        }
    };
    // This thread needs both events at once while the other two keep taking them singly, so it
    // must neither keep one while waiting for the other nor starve until its time-out.
    std::thread both([&] {
        hold([&] { return plat::WaitAll(pair, 10000); },
             [&] {
                 x.Set();
                 y.Set();
             },
             true, true);
    });
    std::thread onlyX([&] { hold([&] { return x.Wait(10000); }, [&] { x.Set(); }, true, false); });
    std::thread onlyY([&] { hold([&] { return y.Wait(10000); }, [&] { y.Set(); }, false, true); });
    both.join();
    onlyX.join();
    onlyY.join();
    EXPECT_FALSE(overlap.load());
}

TEST(Event, SharedEventOutlivesAGivenUpWaiter) {
    plat::SharedEvent done = plat::MakeSharedEvent(true, false);
    plat::Event gaveUp(true, false);
    // The thread holds its own reference to the event, so the reset below does not destroy it and
    // the late Set still has a live object. gaveUp is captured by reference and needs the join
    // before it goes out of scope.
    std::thread late([keep = done, &gaveUp] {
        gaveUp.Wait(plat::WAIT_INFINITE);
        keep->Set();  // the waiter below has gone
    });
    EXPECT_FALSE(done->Wait(1));
    done.reset();
    gaveUp.Set();
    late.join();
}

}  // namespace
