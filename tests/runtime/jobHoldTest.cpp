#include "runtime/jobHold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int kGuardMs = 30000;

// A job on its own thread: `steps` steps, counting those done.
struct Job {
    explicit Job(int steps) {
        thread = std::thread([this, steps] {
            for (int i = 0; i < steps; ++i) {
                JobStep([this] { return cancelled.load(); });
                ++done;
            }
        });
    }
    ~Job() {
        Cancel();
        if (thread.joinable()) thread.join();
    }
    void Cancel() {
        cancelled = true;
        WakeJobSteps();
    }
    std::atomic<bool> cancelled{false};
    std::atomic<int> done{0};
    std::thread thread;
};

TEST(JobHold, WithoutAHoldNoStepWaits) {
    Job job(3);
    job.thread.join();
    EXPECT_EQ(job.done, 3);
    EXPECT_FALSE(WaitForHeldJobSteps(1, 0));
}

// Past the passing steps each job waits until its own cancel; another job's
// cancel leaves it waiting, and letting go of the hold frees it.
TEST(JobHold, PastThePassingStepsAJobWaitsUntilItIsCancelledOrLetGo) {
    struct Hold {
        Hold() { HoldJobSteps(2); }
        ~Hold() { ReleaseJobSteps(); }
    } hold;
    Job first(3);
    ASSERT_TRUE(WaitForHeldJobSteps(1, kGuardMs));
    EXPECT_EQ(first.done, 2);
    Job second(2);
    ASSERT_TRUE(WaitForHeldJobSteps(2, kGuardMs));
    EXPECT_EQ(second.done, 0);

    first.Cancel();
    first.thread.join();
    EXPECT_EQ(first.done, 3);
    EXPECT_TRUE(WaitForHeldJobSteps(1, 0));
    EXPECT_EQ(second.done, 0);

    ReleaseJobSteps();
    second.thread.join();
    EXPECT_EQ(second.done, 2);
    Job later(2);
    later.thread.join();
    EXPECT_EQ(later.done, 2);
}

}  // namespace
