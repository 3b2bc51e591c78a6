/*
 * Tests of messages passed between threads to handlers that run on the main thread. A target is
 * added with its handler, other threads post to it or send and wait for the result, and the main
 * thread runs the handler while it pumps its loop. A sender that waits for an answer therefore
 * must not be joined before the loop has run, unless the target is gone or the send has a time
 * limit. The results start with a value other than the expected one, so a call that did nothing is
 * noticed.
 */
#include "platform/appMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mainLoopPump.h"

namespace {

using plat::SendResult;

TEST(AppMessages, PostsFromManyThreadsArriveOnTheMainThreadInEachSendersOrder) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 300;
    const auto mainId = std::this_thread::get_id();
    // Holds the next number expected from each sender. The handler runs on the main thread, so
    // this and the counters need no lock.
    std::vector<int> next(kThreads, 0);
    int received = 0;
    bool wrongThread = false, wrongOrder = false;
    plat::MessageTarget target = plat::AddMessageTarget([&](UINT message, WPARAM sender, LPARAM sequence) {
        EXPECT_EQ(message, WM_APP + 25);
        if (std::this_thread::get_id() != mainId) wrongThread = true;
        if (next[sender] != sequence) wrongOrder = true;
        // Continues from the number received, so that the check after a gap is made against the
        // latest message.
        next[sender] = int(sequence) + 1;
        ++received;
        return LRESULT(0);
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([=] {
            for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(plat::PostAppMessage(target, WM_APP + 25, WPARAM(t), i));
        });
    }
    // Pumps until all 8 * 300 = 2400 messages are in; the order is checked per sender, as messages
    // of different senders may mix freely.
    EXPECT_TRUE(PumpUntil([&] { return received == kThreads * kPerThread; }));
    for (auto& sender : senders) sender.join();
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(wrongOrder);
    plat::RemoveMessageTarget(target);
}

// The send must not overtake the post made before it by the same thread, so the handler sees 1 and
// then 2, and the sender gets 2 * 10 = 20.
TEST(AppMessages, SendFromAnotherThreadReturnsTheHandlersResultAfterEarlierPosts) {
    std::vector<int> seen;
    plat::MessageTarget target = plat::AddMessageTarget([&](UINT, WPARAM w, LPARAM) {
        seen.push_back(int(w));
        return LRESULT(w * 10);
    });
    std::atomic<bool> finished{false};
    SendResult outcome = SendResult::TimedOut;
    LRESULT value = 0;
    std::thread sender([&] {
        plat::PostAppMessage(target, WM_APP + 1, 1, 0);
        outcome = plat::SendAppMessage(target, WM_APP + 1, 2, 0, &value);
        finished = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
    // The join comes before outcome and value are read, as both are plain variables written by the
    // sender.
    sender.join();
    EXPECT_EQ(outcome, SendResult::Handled);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    plat::RemoveMessageTarget(target);
}

// A queued send would wait for a loop that this same thread is not running, so the handler has to
// be called directly.
TEST(AppMessages, SendFromTheMainThreadRunsAtOnceWithoutTheLoop) {
    int calls = 0;
    plat::MessageTarget target = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        ++calls;
        return LRESULT(7);
    });
    LRESULT value = 0;
    EXPECT_EQ(plat::SendAppMessage(target, WM_APP + 2, 0, 0, &value), SendResult::Handled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(value, 7);
    plat::RemoveMessageTarget(target);
}

TEST(AppMessages, MessagesToAGoneTargetFailInsteadOfBlocking) {
    plat::MessageTarget target = plat::AddMessageTarget([](UINT, WPARAM, LPARAM) { return LRESULT(1); });
    plat::RemoveMessageTarget(target);
    EXPECT_FALSE(plat::PostAppMessage(target, WM_APP + 3, 0, 0));
    SendResult outcome = SendResult::Handled;
    std::thread sender([&] { outcome = plat::SendAppMessage(target, WM_APP + 3, 0, 0, nullptr); });
    sender.join();  // returns without the main loop running
    EXPECT_EQ(outcome, SendResult::NoTarget);
}

// Unlike a send to a target already gone, this one is in the queue when its target is removed. The
// sender must be woken with NoTarget and the handler must not run.
TEST(AppMessages, ASenderWaitingForATargetThatGoesIsReleased) {
    int handled = 0;
    plat::MessageTarget target = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) { return LRESULT(++handled); });
    SendResult outcome = SendResult::Handled;
    std::thread sender([&] { outcome = plat::SendAppMessage(target, WM_APP + 4, 0, 0, nullptr); });
    // The removal comes only once the send is queued and its sender waits.
    ASSERT_TRUE(WaitUntilPending());
    plat::RemoveMessageTarget(target);
    sender.join();
    EXPECT_EQ(outcome, SendResult::NoTarget);
    EXPECT_EQ(handled, 0);
}

// A progress dialog runs its own loop inside the handler that opened it and
// lives on messages queued after that one.
TEST(AppMessages, AHandlerRunningANestedLoopStillReceivesLaterMessages) {
    int progress = 0;
    bool nestedDone = false;
    plat::MessageTarget dialog = plat::AddMessageTarget([&](UINT, WPARAM w, LPARAM) {
        progress = int(w);
        return LRESULT(0);
    });
    plat::MessageTarget owner = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) {
        std::thread worker([&] {
            plat::PostAppMessage(dialog, WM_APP + 6, 1, 0);
            LRESULT ignored;
            // This send is answered only by the nested loop, since the outer one is still inside
            // the owner's handler.
            plat::SendAppMessage(dialog, WM_APP + 6, 2, 0, &ignored);
        });
        nestedDone = PumpUntil([&] { return progress == 2; });
        // Joining before the nested loop has handled the second message would block both threads.
        worker.join();
        return LRESULT(0);
    });
    ASSERT_TRUE(plat::PostAppMessage(owner, WM_APP + 6, 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return nestedDone; }));
    EXPECT_EQ(progress, 2);
    plat::RemoveMessageTarget(owner);
    plat::RemoveMessageTarget(dialog);
}

// The main thread sits in the join and pumps nothing, so the 10 ms limit is sure to run out.
// Giving up frees the sender but doesn't withdraw the message: the handler still runs once the
// loop turns, so whatever it uses must outlive the send.
TEST(AppMessages, ASendThatTimesOutStillRunsLaterAndTheSenderIsFree) {
    int handled = 0;
    plat::MessageTarget target = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) { return LRESULT(++handled); });
    SendResult outcome = SendResult::Handled;
    std::thread sender([&] { outcome = plat::SendAppMessage(target, WM_APP + 5, 0, 0, nullptr, 10); });
    sender.join();
    EXPECT_EQ(outcome, SendResult::TimedOut);
    EXPECT_TRUE(PumpUntil([&] { return handled == 1; }));
    plat::RemoveMessageTarget(target);
}

}  // namespace
