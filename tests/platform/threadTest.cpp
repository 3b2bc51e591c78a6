/*
 * Holds plat::Thread to its life cycle: Create makes the thread but keeps it at a gate, Resume
 * lets the body run, Wait reports within a timeout whether it has ended, and ExitCode then gives
 * what the body returned. Bodies report back through captured atomics, or through shared events
 * captured by value where the body must not depend on the test's locals.
 */
#include "platform/thread.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "threadNames.h"

namespace {

TEST(Thread, BodyRunsOnlyOnceResumed) {
    std::atomic<bool> ran{false};
    std::atomic<uint32_t> idInside{0};
    plat::Thread t;
    ASSERT_TRUE(t.Create("test", [&] {
        ran = true;
        idInside = plat::CurrentThreadId();
        return 7;
    }));
    EXPECT_NE(t.Id(), 0u);
    // A thread still at its gate cannot end, so this wait has to time out. The 30 ms also give a
    // body that started too early the time to show itself in ran.
    EXPECT_FALSE(t.Wait(30));
    EXPECT_FALSE(ran.load());
    t.Resume();
    ASSERT_TRUE(t.Wait(5000));
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(idInside.load(), t.Id());
    EXPECT_EQ(t.ExitCode(), 7);
}

TEST(Thread, NeverResumedThreadDoesNotRunItsBody) {
    std::atomic<bool> ran{false};
    {
        // The inner scope destroys the Thread while it is still at its gate, so ran is read after
        // the destructor has dealt with the waiting thread.
        plat::Thread t;
        ASSERT_TRUE(t.Create("test", [&] {
            ran = true;
            return 0;
        }));
    }
    EXPECT_FALSE(ran.load());
}

TEST(Thread, ThrowingBodyEndsWithCodeZero) {
    plat::Thread t;
    // The exception has to be caught inside the thread, since one that leaves a thread's function
    // ends the whole process.
    ASSERT_TRUE(t.Create("test", []() -> int { throw std::runtime_error("x"); }));
    t.Resume();
    ASSERT_TRUE(t.Wait(5000));
    EXPECT_EQ(t.ExitCode(), 0);
}

// An object whose body deletes it: the thread detaches and still finishes
// its own bookkeeping after the body, which must not touch freed memory
// (AddressSanitizer tells).
TEST(Thread, DeletedByItsOwnBodyEndsCleanly) {
    // Set by the thread's own exit, after everything the thread does.
    struct ExitSignal {
        plat::SharedEvent exited;
        ~ExitSignal() {
            if (exited) exited->Set();
        }
    };
    const plat::SharedEvent resumed = plat::MakeSharedEvent(true, false);
    const plat::SharedEvent exited = plat::MakeSharedEvent(true, false);
    auto* t = new plat::Thread;
    ASSERT_TRUE(t->Create("test", [t, resumed, exited] {
        // A thread_local is destroyed as its thread exits, after the body has returned and the
        // code around it has finished. Setting the event in the body would report too early.
        thread_local ExitSignal signal;
        signal.exited = exited;
        // Keeps the delete back until the test's thread has returned from t->Resume(), which still
        // uses the object. Once resumed is set, t may be gone and only the events can be used.
        resumed->Wait(plat::WAIT_INFINITE);
        delete t;
        return 0;
    }));
    t->Resume();
    resumed->Set();
    ASSERT_TRUE(exited->Wait(10000));
}

// What ps -L and a debugger show: the name given, cut to what a thread's name
// holds. Set as the thread starts, before its gate.
TEST(Thread, AThreadShowsItsName) {
    struct Case {
        const char* given;
        const char* shown;
    };
    // Linux keeps 16 bytes for a thread's name, the closing null included, so the 26 letters of
    // the second name are cut to the first 15.
    for (const Case& c : {Case{"decoder", "decoder"}, Case{"a-name-longer-than-fifteen", "a-name-longer-t"}}) {
        SCOPED_TRACE(c.given);
        const plat::SharedEvent running = plat::MakeSharedEvent(true, false);
        const plat::SharedEvent release = plat::MakeSharedEvent(true, false);
        plat::Thread t;
        ASSERT_TRUE(t.Create(c.given, [running, release] {
            running->Set();
            release->Wait(plat::WAIT_INFINITE);
            return 0;
        }));
        t.Resume();
        ASSERT_TRUE(running->Wait(10000));
        // The body is held at release here, so the thread is sure to exist while it is counted.
        EXPECT_EQ(ThreadsNamed(c.shown), 1);
        release->Set();
        ASSERT_TRUE(t.Wait(10000));
    }
}

TEST(Thread, PrioritiesAreBestEffort) {
    for (int p : {plat::THREAD_PRIORITY_HIGHEST, plat::THREAD_PRIORITY_ABOVE_NORMAL, plat::THREAD_PRIORITY_NORMAL,
                  plat::THREAD_PRIORITY_BELOW_NORMAL, plat::THREAD_PRIORITY_LOWEST}) {
        plat::Thread t;
        ASSERT_TRUE(t.Create("test", [] { return 1; }));
        t.SetPriority(p);
        t.Resume();
        ASSERT_TRUE(t.Wait(5000)) << p;
        EXPECT_EQ(t.ExitCode(), 1);
    }
}

TEST(Thread, IdsAreUniqueAndStable) {
    std::set<uint32_t> ids{plat::CurrentThreadId()};
    EXPECT_EQ(plat::CurrentThreadId(), *ids.begin());
    for (int i = 0; i < 20; ++i) {
        uint32_t id = 0;
        // The join makes the plain id readable without a race. It also ends each thread before the
        // next begins, so an id handed out again after a thread's end would fail the insert.
        std::thread([&] { id = plat::CurrentThreadId(); }).join();
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(ids.insert(id).second);
    }
}

}  // namespace
