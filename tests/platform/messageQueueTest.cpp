/*
 * Exercises the per-thread message queues: posting by thread id, peeking, waiting, quitting, and
 * who owns a posted memory block. A queue belongs to one thread, must exist before others can post
 * to it and goes when its thread ends, so the tests use short-lived threads and events to fix the
 * order of these steps. Receiver is the shared helper: a thread that collects messages until
 * WM_QUIT, whose list is read only after the thread has been waited for.
 */
#include "platform/messageQueue.h"

#include "platform/event.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A thread with a queue that keeps what it gets until WM_QUIT.
struct Receiver {
    // Filled by the receiver thread without a lock, so a test may read it only once thread.Wait
    // has succeeded.
    std::vector<plat::Message> got;
    plat::Event ready{true, false};
    std::atomic<uint32_t> id{0};
    plat::Thread thread;

    explicit Receiver(bool makeQueue = true) {
        thread.Create("queue-test", [this, makeQueue] {
            id = plat::CurrentThreadId();
            // The queue has to exist before ready is set, since a post to a thread without one
            // fails.
            if (makeQueue) plat::EnsureMessageQueue();
            ready.Set();
            plat::Message m{};
            // GetMessage returns 0 for WM_QUIT, so the quit ends the loop and is never stored in
            // got.
            while (plat::GetMessage(&m) > 0) {
                got.push_back(m);
                // This one message number carries a malloc block that now belongs to the receiver.
                // Tests that put plain numbers in lParam must use other message values, or those
                // numbers would be freed as pointers.
                if (m.message == WM_APP + 1) std::free(reinterpret_cast<void*>(m.lParam));
            }
            return 0;
        });
        thread.Resume();
        // Once the constructor returns, id is set and, unless makeQueue is false, the thread can
        // be posted to.
        ready.Wait(plat::WAIT_INFINITE);
    }
};

TEST(MessageQueue, FifoOrderAndQuit) {
    Receiver r;
    // The step of 0x1000 takes the numbers past 16 bits: with WM_APP at 0x8000, i = 8 gives
    // 0x10003.
    for (UINT i = 0; i < 100; ++i)
        ASSERT_TRUE(plat::PostThreadMessage(r.id, WM_APP + 3 + i * 0x1000, i, -static_cast<LPARAM>(i)));
    ASSERT_TRUE(plat::PostThreadMessage(r.id, WM_QUIT, 0, 0));
    ASSERT_TRUE(r.thread.Wait(5000));
    ASSERT_EQ(r.got.size(), 100u);
    for (UINT i = 0; i < 100; ++i) {
        EXPECT_EQ(r.got[i].message, WM_APP + 3 + i * 0x1000);  // values above 0xFFFF unchanged
        EXPECT_EQ(r.got[i].wParam, i);
        EXPECT_EQ(r.got[i].lParam, -static_cast<LPARAM>(i));
    }
    // Its queue went with it.
    EXPECT_FALSE(plat::PostThreadMessage(r.id, WM_APP, 0, 0));
}

TEST(MessageQueue, PostFailsWithoutAQueue) {
    EXPECT_FALSE(plat::PostThreadMessage(0, WM_APP, 0, 0));
    EXPECT_FALSE(plat::PostThreadMessage(0xFFFFFFF0u, WM_APP, 0, 0));
    // A thread that never looked at its queue has none yet.
    plat::Event go(true, false);
    std::atomic<uint32_t> id{0};
    // The thread is held at go while the post is tried, so the failure comes from the lack of a
    // queue and not from a thread that has ended.
    std::thread t([&] {
        id = plat::CurrentThreadId();
        go.Wait(plat::WAIT_INFINITE);
    });
    while (id == 0) std::this_thread::yield();
    EXPECT_FALSE(plat::PostThreadMessage(id, WM_APP, 0, 0));
    go.Set();
    t.join();
}

TEST(MessageQueue, QueueMadeOnDemandByPeekOrGet) {
    // This thread: peeking makes the queue; posting to ourselves then works.
    std::thread t([] {
        plat::Message m{};
        // Finds nothing, but creates the queue that the next post relies on.
        EXPECT_FALSE(plat::PeekMessage(&m, false));
        EXPECT_TRUE(plat::PostThreadMessage(plat::CurrentThreadId(), WM_USER, 1, 2));
        EXPECT_TRUE(plat::PeekMessage(&m, false));
        EXPECT_TRUE(plat::PeekMessage(&m, true));  // still there after a look
        EXPECT_EQ(m.message, WM_USER);
        EXPECT_FALSE(plat::PeekMessage(&m, true));
        EXPECT_FALSE(plat::WaitMessage(10));
        plat::PostThreadMessage(plat::CurrentThreadId(), WM_QUIT, 0, 0);
        // A pending quit counts as a message for WaitMessage, even with no time to wait.
        EXPECT_TRUE(plat::WaitMessage(0));
        EXPECT_EQ(plat::GetMessage(&m), 0);
    });
    t.join();
}

TEST(MessageQueue, UndeliveredBlocksAreFreedWithTheQueue) {
    // Under AddressSanitizer a block left behind is reported as a leak.
    std::thread t([] {
        plat::EnsureMessageQueue();
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(plat::PostThreadBlock(plat::CurrentThreadId(), WM_APP + 1, 0, std::malloc(32)));
        plat::DestroyMessageQueue();
        void* kept = std::malloc(8);
        EXPECT_FALSE(plat::PostThreadBlock(plat::CurrentThreadId(), WM_APP + 1, 0, kept));
        std::free(kept);  // a failed post leaves the block with the caller
        // Blocks queued when the thread simply ends go too.
        plat::EnsureMessageQueue();
        // No DestroyMessageQueue follows: the end of the thread has to free this block.
        EXPECT_TRUE(plat::PostThreadBlock(plat::CurrentThreadId(), WM_APP + 1, 0, std::malloc(16)));
    });
    t.join();
}

TEST(MessageQueue, ManyPostersOneReceiver) {
    Receiver r;
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 500; ++i) ASSERT_TRUE(plat::PostThreadMessage(r.id, WM_APP + 5, p, i));
        });
    for (auto& t : posters) t.join();
    // Sent after all posters have been joined, so the quit stands behind all 2000 messages.
    plat::PostThreadMessage(r.id, WM_QUIT, 0, 0);
    ASSERT_TRUE(r.thread.Wait(5000));
    ASSERT_EQ(r.got.size(), 2000u);
    // Starts at -1 so that each poster's first number, 0, already counts as an increase. Messages
    // of different posters may mix freely.
    LPARAM last[4] = {-1, -1, -1, -1};
    for (const plat::Message& m : r.got) {  // each poster's messages stay in its order
        EXPECT_GT(m.lParam, last[m.wParam]);
        last[m.wParam] = m.lParam;
    }
}

TEST(MessageQueue, NotifyRunsOnEachPost) {
    std::atomic<int> notified{0};
    std::atomic<uint32_t> id{0};
    plat::Event ready(true, false), done(true, false);
    std::thread t([&] {
        plat::SetMessageNotify([&] { notified.fetch_add(1); });
        id = plat::CurrentThreadId();
        ready.Set();
        done.Wait(plat::WAIT_INFINITE);
    });
    ready.Wait(plat::WAIT_INFINITE);
    for (int i = 0; i < 3; ++i) plat::PostThreadMessage(id, WM_APP, 0, 0);
    // The receiver is still blocked on done and handles no messages, so each notification must
    // have run before its post returned.
    EXPECT_EQ(notified.load(), 3);
    done.Set();
    t.join();
}

}  // namespace
