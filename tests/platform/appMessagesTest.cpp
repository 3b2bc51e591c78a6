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
  std::vector<int> next(kThreads, 0);
  int received = 0;
  bool wrongThread = false, wrongOrder = false;
  plat::MessageTarget target = plat::AddMessageTarget([&](UINT message, WPARAM sender, LPARAM sequence) {
    EXPECT_EQ(message, WM_APP + 25);
    if (std::this_thread::get_id() != mainId) wrongThread = true;
    if (next[sender] != sequence) wrongOrder = true;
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
  EXPECT_TRUE(PumpUntil([&] { return received == kThreads * kPerThread; }));
  for (auto& sender : senders) sender.join();
  EXPECT_FALSE(wrongThread);
  EXPECT_FALSE(wrongOrder);
  plat::RemoveMessageTarget(target);
}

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
  sender.join();
  EXPECT_EQ(outcome, SendResult::Handled);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  plat::RemoveMessageTarget(target);
}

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

TEST(AppMessages, ASenderWaitingForATargetThatGoesIsReleased) {
  int handled = 0;
  plat::MessageTarget target = plat::AddMessageTarget([&](UINT, WPARAM, LPARAM) { return LRESULT(++handled); });
  std::atomic<bool> queued{false}, finished{false};
  SendResult outcome = SendResult::Handled;
  std::thread sender([&] {
    queued = true;
    outcome = plat::SendAppMessage(target, WM_APP + 4, 0, 0, nullptr);
    finished = true;
  });
  // The removal must come after the send was queued: wait until the queue
  // holds it (the loop is not run, so it stays queued).
  while (!queued) std::this_thread::yield();
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!finished && std::chrono::steady_clock::now() < guard) {
    plat::RemoveMessageTarget(target);
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(outcome, SendResult::NoTarget);
  EXPECT_EQ(handled, 0);
}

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
