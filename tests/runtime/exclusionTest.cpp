#include "runtime/exclusion.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

int64_t MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

TEST(Exclusion, FreshLockIsFreeAndTryLockTellsHeldFromFree) {
    for (int n : {1, 3}) {
        KOV_CExclusion lock(n);
        EXPECT_EQ(lock.LockTimeout(0), 0) << n;   // free: taken
        EXPECT_EQ(lock.LockTimeout(0), -1) << n;  // held
        EXPECT_EQ(lock.Unlock(), 1);
        EXPECT_EQ(lock.Lock(), 0) << n;
        lock.Unlock();
    }
}

TEST(Exclusion, SecondLockGivesUpAfterTheTimeOutAndGoesOn) {
    KOV_CExclusion lock;
    ASSERT_EQ(lock.Lock(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.Lock(), -1);  // not recursive: waits on itself
    const int64_t waited = MsSince(start);
    EXPECT_GE(waited, EXCLUSION_TIMEOUT_MS - 20);
    EXPECT_LT(waited, 10 * EXCLUSION_TIMEOUT_MS);
    EXPECT_EQ(lock.LockTimeout(0), -1);  // the time-out took nothing: still held
    lock.Unlock();                       // by its holder
    EXPECT_EQ(lock.LockTimeout(0), 0);
}

TEST(Exclusion, GuardWaitsPastTheTimeOutForAHolderAndNeverSharesTheData) {
    KOV_CExclusion lock;
    diag::Capture log(LogLevel::Warning);
    int guarded = 0;  // data the lock guards; ThreadSanitizer sees any unlocked touch
    ASSERT_EQ(lock.Lock(), 0);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        ExclusionGuard hold(lock, "test data");
        entered = true;
        guarded += 1;
    });
    // The holder keeps the lock well past one time-out; the guard must not go on.
    ASSERT_TRUE(log.WaitFor("test data still held", 30000)) << "no stall was logged";
    EXPECT_FALSE(entered.load());
    guarded += 10;
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(guarded, 11);
    EXPECT_EQ(lock.LockTimeout(0), 0);  // the guard released only what it held
}

TEST(Exclusion, UnlockOnAFreeLockLeavesItFree) {
    KOV_CExclusion lock(2);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.LockTimeout(0), 0);
    EXPECT_EQ(lock.LockTimeout(0), -1);  // auto-reset: signals do not pile up
}

TEST(Exclusion, ReleasingWakesAWaiterOnAnotherThread) {
    KOV_CExclusion lock;
    ASSERT_EQ(lock.Lock(), 0);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = lock.LockTimeout(5000); });
    std::this_thread::sleep_for(20ms);
    lock.Unlock();  // released by a thread other than the one that waits
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(Exclusion, SeveralEventsAreTakenTogether) {
    KOV_CExclusion lock(3);
    ASSERT_EQ(lock.Lock(), 0);  // the holder consumed all three signals
    lock.UnlockOne(0);
    lock.UnlockOne(1);
    EXPECT_EQ(lock.LockTimeout(30), -1);  // two of three: no wake, nothing consumed
    std::atomic<int> result{1};
    std::thread waiter([&] { result = lock.LockTimeout(5000); });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), 1);  // still waiting
    lock.UnlockOne(2);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(lock.LockTimeout(0), -1);  // the waiter holds all three now
}

TEST(Exclusion, UnlockOneOutsideTheLockThrowsIndexError) {
    KOV_CExclusion lock(2);
    for (int index : {2, 3, -1}) {
        try {
            lock.UnlockOne(index);
            ADD_FAILURE() << index;
        } catch (const KOV_EGeneralException& e) {
            EXPECT_EQ(e.Code(), GENERAL_ERR_INDEX);
        }
    }
    EXPECT_EQ(lock.UnlockOne(1), 1);
}

TEST(Exclusion, LessThanOneEventIsOne) {
    KOV_CExclusion lock(0);
    EXPECT_EQ(lock.LockTimeout(0), 0);
    EXPECT_EQ(lock.LockTimeout(0), -1);
}

}  // namespace
