#include "runtime/multiThread.h"

#include "platform/messageQueue.h"
#include "runtime/diagLog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "realtimeRun.h"
#include "threadNames.h"

namespace {

using namespace std::chrono_literals;

struct Received {
    int command;
    WPARAM param1;
    LPARAM param2;
    std::string data;  // copy of an MT_MSG_DATA block
};

constexpr int CMD_DATA = 1040;    // commands posted with PostThreadData carry text
constexpr int CMD_BLOCK = 1041;   // handler waits at the gate
constexpr int CMD_RETURN = 1042;  // body returns without waiting for WM_QUIT
constexpr int CMD_THROW = 1043;   // body throws
constexpr int CMD_SELF = 1044;    // handler sends to its own thread until done

// A thread-safe gate a handler can be held at.
class Gate {
public:
    void Open() {
        std::lock_guard lk(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    void Pass() {
        std::unique_lock lk(m_lock);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(lk, [&] { return m_open; });
    }
    void AwaitEntered() {
        std::unique_lock lk(m_lock);
        m_cv.wait(lk, [&] { return m_entered; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_entered = false;
};

class Worker {
public:
    // Gives tests the queue and its lock to observe and to hold.
    struct Thread : KOV_CMultiThread<Worker> {
        size_t Queued() {
            ExclusionGuard hold(m_queueLock);
            return m_commands.size();
        }
        KOV_CExclusion& QueueLock() { return m_queueLock; }
    };

    int Body(INT_PTR argument) {
        int command = 0;
        WPARAM p1 = 0;
        LPARAM p2 = 0;
        while (thread.GetThreadCommand(&command, &p1, &p2) == MT_RESULT_COMMAND) {
            Received r{command, p1, p2, {}};
            if (command == CMD_DATA) r.data.assign(reinterpret_cast<const char*>(p1));
            if (command == CMD_BLOCK) gate.Pass();
            if (command == CMD_SELF) selfSent = thread.SendThreadCommandUntilDone(1, 0, 0, "self");
            {
                std::lock_guard lk(lock);
                received.push_back(r);
                handled.fetch_add(1);
                handledChanged.notify_all();
            }
            if (command == CMD_RETURN) return static_cast<int>(argument);
            if (command == CMD_THROW) throw std::runtime_error("body failed");
        }
        return static_cast<int>(argument);
    }

    int BodyA(KOV_CMultiThread<Worker>* self, INT_PTR argument) {
        formAThread = self;
        formAArgument = argument;
        return Body(argument);
    }

    std::vector<Received> Snapshot() {
        std::lock_guard lk(lock);
        return received;
    }

    void WaitHandled(int n) {
        std::unique_lock lk(lock);
        handledChanged.wait_for(lk, 30s, [&] { return handled.load() >= n; });  // hang guard only
    }

    ~Worker() {
        gate.Open();
        thread.QuitThread();
        thread.WaitThreadEnd();
    }

    std::mutex lock;
    std::condition_variable handledChanged;
    std::vector<Received> received;
    std::atomic<int> handled{0};  // written under lock, read anywhere
    Gate gate;
    std::atomic<KOV_CMultiThread<Worker>*> formAThread{nullptr};
    std::atomic<INT_PTR> formAArgument{0};
    std::atomic<int> selfSent{-1};
    Thread thread;  // last: its destructor joins before the members above go
};

TEST(MultiThread, CommandsPostedRightAfterStartAreDelivered) {
    Worker w;
    for (int cycle = 0; cycle < 200; ++cycle) {
        w.thread.StartThread(&w, &Worker::Body, 0, "worker");
        ASSERT_TRUE(w.thread.PostThreadCommand(cycle, cycle * 2, -cycle));
        ASSERT_TRUE(w.thread.QuitThread());
        ASSERT_EQ(w.thread.WaitThreadEnd(), 1);
    }
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(got[i].command, i);
        EXPECT_EQ(got[i].param1, static_cast<WPARAM>(i * 2));
        EXPECT_EQ(got[i].param2, -i);
    }
}

TEST(MultiThread, RestartingARunningThreadStartsANewOneEachTime) {
    Worker w;
    for (int cycle = 0; cycle < 50; ++cycle) {
        w.thread.StartThread(&w, &Worker::Body, 0, "worker");
        ASSERT_TRUE(w.thread.PostThreadCommand(cycle, 0, 0));
    }
    ASSERT_EQ(w.thread.SendThreadCommand(99, 0, 0, 2000), 1);
    w.WaitHandled(51);
    EXPECT_EQ(w.handled.load(), 51);
}

TEST(MultiThread, MessageValuesOfCommands) {
    // A raw receiver shows what travels on the queue.
    struct Raw {
        std::atomic<uint32_t> id{0};
        std::vector<plat::Message> got;
        std::thread t{[this] {
            plat::EnsureMessageQueue();
            id = plat::CurrentThreadId();
            plat::Message m{};
            while (plat::GetMessage(&m) > 0) got.push_back(m);
        }};
    } raw;
    while (raw.id == 0) std::this_thread::yield();

    struct Case {
        int command;
        UINT message;
    };
    const Case cases[] = {{0, 0x8003}, {1, 0x8004}, {22, 0x8019}, {0x8001, 0x10004}, {0x8004, 0x10007}};
    for (const Case& c : cases) ASSERT_TRUE(plat::PostThreadMessage(raw.id, MT_MSG_COMMAND_BASE + c.command, 7, 8));
    plat::PostThreadMessage(raw.id, WM_QUIT, 0, 0);
    raw.t.join();
    ASSERT_EQ(raw.got.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(raw.got[i].message, cases[i].message) << i;

    // And the receiving side recovers the command from each value.
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    for (const Case& c : cases) ASSERT_TRUE(w.thread.PostThreadCommand(c.command, 1, 2));
    // A message outside the protocol arrives as its value less the base.
    ASSERT_TRUE(plat::PostThreadMessage(w.thread.GetThreadId(), WM_USER, 3, 4));
    ASSERT_EQ(w.thread.SendThreadCommand(22, 5, 6, 2000), 1);
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i].command, cases[i].command) << i;
    EXPECT_EQ(got[5].command, static_cast<int>(WM_USER) - 0x8003);
    EXPECT_LT(got[5].command, 0);
    EXPECT_EQ(got[6].command, 22);
    EXPECT_EQ(got[6].param1, 5u);
    EXPECT_EQ(got[6].param2, 6);
}

TEST(MultiThread, DataCommandsCarryACopyOfTheBlock) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    char text[] = "D:\\NORMAL\\A0001_20260101120000.mp4";
    ASSERT_TRUE(w.thread.PostThreadData(CMD_DATA, text, sizeof text));
    std::memset(text, 'x', sizeof text - 1);  // the receiver holds its own copy
    ASSERT_EQ(w.thread.SendThreadCommand(1, 0, 0, 2000), 1);
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, CMD_DATA);
    EXPECT_EQ(got[0].data, "D:\\NORMAL\\A0001_20260101120000.mp4");
    EXPECT_EQ(got[0].param2, 0);
}

TEST(MultiThread, UndeliveredDataBlocksAreFreedWhenTheThreadEnds) {
    // Run under AddressSanitizer, a leaked block fails the test run.
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_RETURN, 0, 0));
    const char block[64] = "never read";
    for (int i = 0; i < 20; ++i) w.thread.PostThreadData(CMD_DATA, block, sizeof block);
    ASSERT_EQ(w.thread.WaitThreadEnd(), 1);
    // The queue went with the thread: a post now fails and keeps nothing.
    EXPECT_FALSE(w.thread.PostThreadData(CMD_DATA, block, sizeof block));
    EXPECT_FALSE(w.thread.PostThreadCommand(1, 0, 0));
}

TEST(MultiThread, SendReturnsOnlyAfterTheHandlerReturned) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(w.thread.SendThreadCommand(i, i, i, 2000), 1);
        ASSERT_EQ(w.handled.load(), i + 1);  // the handler's last step happened before
    }
}

TEST(MultiThread, SendTimesOutWhileTheCommandStillRunsOnce) {
    diag::Capture log(LogLevel::Warning);
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    EXPECT_EQ(w.thread.SendThreadCommand(CMD_BLOCK, 0, 0, 50), 0);
    EXPECT_TRUE(log.Contains("command " + std::to_string(CMD_BLOCK) + " to thread " +
                             std::to_string(w.thread.GetThreadId()) + " not handled within 50 ms; thread " +
                             std::to_string(plat::CurrentThreadId()) + " goes on"))
        << log.Text();
    w.gate.AwaitEntered();
    w.gate.Open();  // the receiver signals the sender's event after the sender gave up
    ASSERT_EQ(w.thread.SendThreadCommand(2, 0, 0, 2000), 1);
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].command, CMD_BLOCK);
    EXPECT_EQ(got[1].command, 2);
}

// A send that waits until done outlasts any busy spell of the receiver,
// saying each second what it waits for, and is released by the handling only.
TEST(MultiThread, SendUntilDoneWaitsOutABusyReceiverAndSaysSo) {
    diag::Capture log(LogLevel::Warning);
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    std::future<int> sent = std::async(
        std::launch::async, [&] { return w.thread.SendThreadCommandUntilDone(CMD_BLOCK, 0, 0, "test wait"); });
    w.gate.AwaitEntered();
    const std::string stalled = "test wait: command " + std::to_string(CMD_BLOCK) + " to thread " +
                                std::to_string(w.thread.GetThreadId()) + " not handled after 1000 ms";
    const bool warned = log.WaitFor(stalled, 30000);  // hang guard only
    EXPECT_NE(sent.wait_for(0s), std::future_status::ready);
    w.gate.Open();
    EXPECT_TRUE(warned) << log.Text();
    EXPECT_EQ(sent.get(), 1);
    EXPECT_EQ(w.Snapshot().size(), 1u);
}

// Nor does it give up on a command queue held past the queuing time-out.
TEST(MultiThread, SendUntilDoneWaitsForAHeldCommandQueue) {
    diag::Capture log(LogLevel::Warning);
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    w.thread.QueueLock().LockWait();
    std::future<int> sent =
        std::async(std::launch::async, [&] { return w.thread.SendThreadCommandUntilDone(6, 0, 0, "test wait"); });
    const bool warned = log.WaitFor("command queue still held", 30000);  // hang guard only
    w.thread.QueueLock().Unlock();
    EXPECT_TRUE(warned) << log.Text();
    EXPECT_EQ(sent.get(), 1);
    ASSERT_EQ(w.Snapshot().size(), 1u);
    EXPECT_EQ(w.Snapshot()[0].command, 6);
}

// It gives up only when the command can never be handled: no thread, a
// receiver that ends before it takes the command, or a receiver that would
// wait for itself.
TEST(MultiThread, SendUntilDoneFailsOnlyWhenNobodyCanHandleIt) {
    diag::Capture log(LogLevel::Warning);
    Worker w;
    EXPECT_EQ(w.thread.SendThreadCommandUntilDone(1, 0, 0, "test wait"), 0);  // never started
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_SELF, 0, 0));
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_BLOCK, 0, 0));
    w.gate.AwaitEntered();
    EXPECT_EQ(w.selfSent.load(), 0);
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_RETURN, 0, 0));
    std::future<int> sent =
        std::async(std::launch::async, [&] { return w.thread.SendThreadCommandUntilDone(8, 0, 0, "test wait"); });
    // Queued behind the body's return: the thread ends without taking it.
    EXPECT_TRUE(log.WaitFor("test wait: command 8", 30000)) << log.Text();  // hang guard only
    w.gate.Open();
    EXPECT_EQ(sent.get(), 0);
    EXPECT_TRUE(log.Contains("command 8 to thread")) << log.Text();
    EXPECT_TRUE(log.Contains("dropped: the thread ended before it took it")) << log.Text();
    EXPECT_EQ(w.thread.Queued(), 0u);
    for (const Received& r : w.Snapshot()) EXPECT_NE(r.command, 8);
}

TEST(MultiThread, ZeroTimeOutMeansTheDefaultWait) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    EXPECT_EQ(w.thread.SendThreadCommand(5, 0, 0, 0), 1);
}

TEST(MultiThread, SynchronousCommandsFromTwoSendersInQueueOrder) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_BLOCK, 0, 0));
    w.gate.AwaitEntered();
    std::atomic<int> resultA{-1}, resultB{-1};
    std::thread a([&] { resultA = w.thread.SendThreadCommand(100, 0, 0, 5000); });
    while (w.thread.Queued() < 1) std::this_thread::yield();
    std::thread b([&] { resultB = w.thread.SendThreadCommand(200, 0, 0, 5000); });
    while (w.thread.Queued() < 2) std::this_thread::yield();
    w.gate.Open();
    a.join();
    b.join();
    EXPECT_EQ(resultA.load(), 1);
    EXPECT_EQ(resultB.load(), 1);
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].command, 100);
    EXPECT_EQ(got[2].command, 200);
}

TEST(MultiThread, QueueLockTimeOuts) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");

    // Sender side: the lock cannot be taken, nothing is queued or posted.
    ASSERT_EQ(w.thread.QueueLock().LockTimeout(0), 0);
    EXPECT_EQ(w.thread.SendThreadCommand(7, 0, 0, 100), 0);
    w.thread.QueueLock().Unlock();
    EXPECT_EQ(w.thread.Queued(), 0u);

    // Receiver side: it cannot take the lock for a queued command, goes on,
    // and takes the command once the lock is free.
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_BLOCK, 0, 0));
    w.gate.AwaitEntered();
    std::atomic<int> result{-1};
    std::thread sender([&] { result = w.thread.SendThreadCommand(8, 0, 0, 10000); });
    while (w.thread.Queued() < 1) std::this_thread::yield();
    // A send that gives up at once leaves its command queued and its notice
    // posted ahead of command 9: the receiver meets the held lock before 9.
    EXPECT_EQ(w.thread.SendThreadCommand(10, 0, 0, 1), 0);
    w.thread.QueueLock().LockWait();
    w.gate.Open();
    ASSERT_TRUE(w.thread.PostThreadCommand(9, 0, 0));
    w.WaitHandled(2);
    w.thread.QueueLock().Unlock();
    sender.join();
    EXPECT_EQ(result.load(), 1);
    w.WaitHandled(4);
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].command, 9);  // served while the commands waited for the lock
    EXPECT_EQ(got[2].command, 8);
    EXPECT_EQ(got[3].command, 10);
}

TEST(MultiThread, SendToAThreadThatEndedFailsAndLeavesNothingBehind) {
    Worker w;
    EXPECT_EQ(w.thread.SendThreadCommand(1, 0, 0, 100), 0);  // never started
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    w.thread.QuitThread();
    ASSERT_EQ(w.thread.WaitThreadEnd(), 1);
    EXPECT_EQ(w.thread.SendThreadCommand(2, 0, 0, 5000), 0);
    EXPECT_EQ(w.thread.Queued(), 0u);
    // A new thread gets exactly what is sent to it.
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    ASSERT_EQ(w.thread.SendThreadCommand(3, 0, 0, 2000), 1);
    auto got = w.Snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 3);
}

TEST(MultiThread, ABodyThatReturnsAfterASynchronousCommandReleasesItsSender) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    EXPECT_EQ(w.thread.SendThreadCommand(CMD_RETURN, 0, 0, 5000), 1);
    EXPECT_EQ(w.thread.WaitThreadEnd(), 1);
}

TEST(MultiThread, AnEndingThreadWaitsForTheQueueLockToDropItsCommands) {
    diag::Capture log(LogLevel::Warning);
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_BLOCK, 0, 0));
    w.gate.AwaitEntered();
    // A command that timed out stays queued for the thread.
    EXPECT_EQ(w.thread.SendThreadCommand(8, 0, 0, 50), 0);
    ASSERT_EQ(w.thread.Queued(), 1u);
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_RETURN, 0, 0));
    // Held past the time-out while the ending thread clears its commands: it
    // must wait rather than leave them behind for a later thread.
    w.thread.QueueLock().LockWait();
    w.gate.Open();
    EXPECT_TRUE(log.WaitFor("command queue still held", 30000)) << log.Text();  // hang guard only
    w.thread.QueueLock().Unlock();
    EXPECT_EQ(w.thread.WaitThreadEnd(30000), 1);
    EXPECT_EQ(w.thread.Queued(), 0u);
}

TEST(MultiThread, AThrowingBodyEndsItsThreadQuietly) {
    diag::Capture log(LogLevel::Warning);
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    ASSERT_TRUE(w.thread.PostThreadCommand(CMD_THROW, 0, 0));
    EXPECT_EQ(w.thread.WaitThreadEnd(), 1);
    EXPECT_TRUE(log.Contains("worker body ended by an exception")) << log.Text();
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");  // and the object still works
    EXPECT_EQ(w.thread.SendThreadCommand(1, 0, 0, 2000), 1);
}

TEST(MultiThread, RestartWhileTheOldThreadIsBusyKeepsTheirStatesApart) {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");
    std::atomic<int> oldResult{-1};
    std::thread oldSender([&] { oldResult = w.thread.SendThreadCommand(CMD_BLOCK, 0, 0, 10000); });
    w.gate.AwaitEntered();
    w.thread.StartThread(&w, &Worker::Body, 0, "worker");  // the old thread is still in its handler
    for (int i = 0; i < 20; ++i) ASSERT_EQ(w.thread.SendThreadCommand(i, 0, 0, 2000), 1);
    EXPECT_EQ(oldResult.load(), -1);  // still held: its debt is the old thread's own
    w.gate.Open();
    oldSender.join();
    EXPECT_EQ(oldResult.load(), 1);
}

TEST(MultiThread, BodyFormsAndPriorities) {
    Worker w;
    w.thread.StartThread(&w, &Worker::BodyA, 1234, "worker");
    ASSERT_EQ(w.thread.SendThreadCommand(1, 0, 0, 2000), 1);
    EXPECT_EQ(w.formAThread.load(), &w.thread);
    EXPECT_EQ(w.formAArgument.load(), 1234);

    for (int code : {MT_PRIORITY_HIGHEST, MT_PRIORITY_ABOVE_NORMAL, MT_PRIORITY_NORMAL, MT_PRIORITY_BELOW_NORMAL,
                     MT_PRIORITY_LOWEST, 99}) {
        w.thread.StartThread(&w, &Worker::Body, 0, code, "worker");
        EXPECT_EQ(w.thread.SendThreadCommand(2, 0, 0, 2000), 1) << code;
    }

    struct Case {
        int code;
        int priority;
    };
    // Every other code runs normal: none asks for a realtime turn.
    const Case table[] = {{0, 2}, {1, 1}, {2, 0}, {3, -1}, {4, -2}, {5, 0}, {6, 0}, {-1, 0}};
    for (const Case& c : table) EXPECT_EQ(KOV_CMultiThreadCore::GetWin32Priority(c.code), c.priority) << c.code;
}

// A worker shows the name it was started with from the moment StartThread
// returns; a restart names the new thread.
TEST(MultiThread, AWorkerShowsTheNameItWasStartedWith) {
    Worker w;
    for (const char* name : {"data-reader", "log-player"}) {
        SCOPED_TRACE(name);
        w.thread.StartThread(&w, &Worker::Body, 0, name);
        EXPECT_EQ(ThreadsNamed(name), 1);
    }
    w.thread.JoinThreads("test");
    EXPECT_EQ(ThreadsNamed("log-player"), 0);
}

TEST(MultiThread, IdleObjectAndReplyEvent) {
    Worker w;
    EXPECT_EQ(w.thread.WaitThreadEnd(), 1);
    EXPECT_EQ(w.thread.WaitReplyEvent(), 0);
    EXPECT_FALSE(w.thread.PostThreadCommand(1, 0, 0));
    EXPECT_EQ(w.thread.ResetReplyEvent(), 1);
    EXPECT_EQ(w.thread.WaitReplyEvent(), 0);
    std::thread t([&] { w.thread.SignalReplyEvent(); });
    t.join();
    EXPECT_EQ(w.thread.WaitReplyEvent(), 1);
    EXPECT_EQ(w.thread.ResetReplyEvent(), 1);
    EXPECT_EQ(w.thread.WaitReplyEvent(), 0);
}

TEST(MultiThread, DestroyingAnObjectWhoseThreadRunsOrEndedJoinsIt) {
    {
        Worker w;
        w.thread.StartThread(&w, &Worker::Body, 0, "worker");
        w.thread.PostThreadCommand(CMD_RETURN, 0, 0);
        while (w.handled.load() == 0) std::this_thread::yield();
    }
    {
        // No QuitThread from the owner: the destructor asks and joins.
        Worker w;
        KOV_CMultiThread<Worker> bare;
        bare.StartThread(&w, &Worker::Body, 0, "worker");
    }
}

}  // namespace

namespace {

// A worker that ends its own loop with QuitThread once it is told to stop.
struct SelfQuitter {
    int Body(INT_PTR) {
        int command = 0;
        WPARAM p1 = 0;
        LPARAM p2 = 0;
        while (thread.GetThreadCommand(&command, &p1, &p2) == MT_RESULT_COMMAND) {
            std::this_thread::sleep_for(50ms);  // the closer is already waiting
            thread.QuitThread();
        }
        return 0;
    }
    KOV_CMultiThread<SelfQuitter> thread;
};

}  // namespace

TEST(MultiThread, AWorkerMayQuitItselfWhileAnotherThreadWaitsForItsEnd) {
    SelfQuitter q;
    q.thread.StartThread(&q, &SelfQuitter::Body, 0, "worker");
    ASSERT_TRUE(q.thread.PostThreadCommand(1, 0, 0));
    EXPECT_EQ(q.thread.WaitThreadEnd(5000), 1);
}

// A realtime thread (a media timer's tick) that runs on without
// a rest is set back to normal long before the realtime CPU cap RealtimeKit
// asks for would end the process; it says so and asks for its turn again
// where it rests, but not again within the retake pause.
TEST(MultiThread, ARealtimeThreadThatRunsTooLongIsSetBackAndAsksAgainOnceRested) {
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    if (geteuid() != 0 && rtprio.rlim_cur == 0) GTEST_SKIP() << "needs root or a realtime priority limit";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
    // The cap as RealtimeKit has it: without the guard this test's process ends.
    const rlimit cap{std::min<rlim_t>(before.rlim_cur, plat::kRealtimeCpuCapUs), plat::kRealtimeCpuCapUs};
    ASSERT_EQ(setrlimit(RLIMIT_RTTIME, &cap), 0);

    diag::Capture capture(LogLevel::Warning);
    struct Turn {
        bool realtime = false;
        double cpuMs = 0;
        bool realtimeAfterRest = false;
    } turns[2];
    std::thread([&] {
        RaiseCurrentThreadPriority(plat::THREAD_PRIORITY_TIME_CRITICAL);
        for (Turn& turn : turns) {
            // a blocking call starts the realtime run anew, as waiting for the next command does
            std::this_thread::sleep_for(1ms);
            turn.realtime = RunsRealtime();
            turn.cpuMs = RunUntilSetBack();
            RetakeCurrentThreadPriority();
            turn.realtimeAfterRest = RunsRealtime();
        }
    }).join();
    if (geteuid() == 0) setrlimit(RLIMIT_RTTIME, &before);

    for (const Turn& turn : turns) {
        EXPECT_TRUE(turn.realtime);
        EXPECT_GE(turn.cpuMs, plat::kRealtimeRunLimitUs / 2000.0);
        EXPECT_LT(turn.cpuMs, plat::kRealtimeCpuCapUs / 1000.0);
    }
    EXPECT_TRUE(turns[0].realtimeAfterRest);
    EXPECT_FALSE(turns[1].realtimeAfterRest);  // within the retake pause
    const std::string log = capture.Text();
    size_t lines = 0;
    for (size_t at = log.find("set back to normal"); at != std::string::npos;
         at = log.find("set back to normal", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
}
