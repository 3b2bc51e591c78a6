#include "tools/toolJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"
#include "runtime/diagLog.h"
#include "runtime/jobHold.h"

namespace {

constexpr uint32_t kGuardMs = 30000;

struct Seen {
    int command;
    WPARAM param1;
    LPARAM param2;
    bool active;  // what the job said while the command ran
};

// Records every command with the thread it ran on; a start may be told to
// work until the job is cancelled, a step to throw, a cleanup to wait.
class Recorder : public KOV_IToolJobHandler {
public:
    plat::Event started{true, false};
    plat::Event cleanupMayGo{true, true};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> startWorksUntilCancel{false};
    bool stepThrows = false;

    void OnToolCommand(int command, WPARAM param1, LPARAM param2) override {
        if (++inside > 1) overlapped = true;
        {
            std::lock_guard guard(m_lock);
            m_seen.push_back({command, param1, param2, self->Active()});
            m_threads.push_back(plat::CurrentThreadId());
        }
        if (command == TOOL_CMD_START) {
            started.Set();
            plat::Event poll(true, false);
            for (uint32_t waited = 0; startWorksUntilCancel && !job->Cancelled() && waited < kGuardMs; waited += 5)
                poll.Wait(5);  // a unit of work between looks at the flag
        }
        if (command == TOOL_CMD_CLEANUP) cleanupMayGo.Wait(kGuardMs);
        --inside;
        if (command == TOOL_CMD_STEP && stepThrows && param1 == 1) throw std::runtime_error("bad frame");
    }

    std::vector<int> Commands() {
        std::lock_guard guard(m_lock);
        std::vector<int> commands;
        for (const Seen& s : m_seen) commands.push_back(s.command);
        return commands;
    }
    std::vector<Seen> All() {
        std::lock_guard guard(m_lock);
        return m_seen;
    }
    std::vector<uint32_t> Threads() {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    std::vector<uint32_t> m_threads;

public:
    // Last, so it goes first: its worker calls back into this object.
    std::unique_ptr<KOV_CToolJob> job = std::make_unique<KOV_CToolJob>(this);
    // The job also while it is being destroyed (the cleanup runs in its end).
    KOV_CToolJob* const self = job.get();
};

TEST(ToolJob, CommandsRunInOrderOnOneWorkerAndTheCleanupEndsTheJob) {
    Recorder tool;
    ASSERT_TRUE(tool.job->Start(7, 8));
    EXPECT_TRUE(tool.job->Running());
    ASSERT_TRUE(tool.job->Post(TOOL_CMD_STEP, 1, 0));
    ASSERT_TRUE(tool.job->Post(TOOL_CMD_STEP, 2, 0));
    ASSERT_TRUE(tool.job->Post(TOOL_CMD_END, 0, 0));
    tool.job->Finish(int(kGuardMs));
    EXPECT_FALSE(tool.job->Running());
    EXPECT_EQ(tool.Commands(),
              (std::vector<int>{TOOL_CMD_START, TOOL_CMD_STEP, TOOL_CMD_STEP, TOOL_CMD_END, TOOL_CMD_CLEANUP}));
    EXPECT_EQ(tool.All()[0].param1, 7u);
    EXPECT_EQ(tool.All()[0].param2, 8);
    std::vector<uint32_t> threads = tool.Threads();
    for (uint32_t id : threads) EXPECT_EQ(id, threads[0]);
    EXPECT_NE(threads[0], plat::CurrentThreadId());
    tool.job->Stop();
    EXPECT_EQ(tool.Commands().size(), 5u);  // the cleanup ran once
}

TEST(ToolJob, ANewJobJoinsTheOldWorkerBeforeItStarts) {
    Recorder tool;
    tool.startWorksUntilCancel = true;
    ASSERT_TRUE(tool.job->Start(1, 0));
    ASSERT_TRUE(tool.started.Wait(kGuardMs));
    tool.startWorksUntilCancel = false;  // read only by the next start, after the join
    ASSERT_TRUE(tool.job->Start(2, 0));
    EXPECT_FALSE(tool.job->Cancelled());
    tool.job->Finish(int(kGuardMs));
    tool.job->Stop();
    EXPECT_FALSE(tool.overlapped);
    EXPECT_EQ(tool.Commands(), (std::vector<int>{TOOL_CMD_START, TOOL_CMD_CLEANUP, TOOL_CMD_START, TOOL_CMD_CLEANUP}));
    std::vector<uint32_t> threads = tool.Threads();
    EXPECT_EQ(threads[0], threads[1]);  // the old job released its players itself
    EXPECT_NE(threads[1], threads[2]);
}

TEST(ToolJob, AThrowingCommandIsLoggedAndTheWorkerGoesOn) {
    diag::Capture log(LogLevel::Warning);
    Recorder tool;
    tool.stepThrows = true;
    ASSERT_TRUE(tool.job->Start());
    tool.job->Post(TOOL_CMD_STEP, 1, 0);
    tool.job->Post(TOOL_CMD_STEP, 2, 0);
    tool.job->Finish(int(kGuardMs));
    tool.job->Stop();
    EXPECT_EQ(tool.Commands(), (std::vector<int>{TOOL_CMD_START, TOOL_CMD_STEP, TOOL_CMD_STEP, TOOL_CMD_CLEANUP}));
    EXPECT_TRUE(log.Contains("bad frame"));
}

// However a job ends, what it holds is released exactly once.
TEST(ToolJob, EveryWayOfEndingCleansUpOnce) {
    enum class End { Finish, FinishTimedOut, StopOnly, Destroy };
    for (End end : {End::Finish, End::FinishTimedOut, End::StopOnly, End::Destroy}) {
        SCOPED_TRACE(int(end));
        diag::Capture log(LogLevel::Warning);
        auto tool = std::make_unique<Recorder>();
        ASSERT_TRUE(tool->job->Start());
        if (end == End::FinishTimedOut) tool->cleanupMayGo.Reset();
        if (end == End::Finish || end == End::FinishTimedOut) tool->job->Finish(end == End::Finish ? int(kGuardMs) : 1);
        if (end == End::FinishTimedOut) {
            EXPECT_TRUE(log.Contains("cleanup did not finish"));
            tool->cleanupMayGo.Set();
        }
        if (end != End::Destroy) tool->job->Stop();
        if (end == End::Destroy) {
            tool->job.reset();
        } else {
            EXPECT_FALSE(tool->job->Running());
        }
        EXPECT_EQ(tool->Commands(), (std::vector<int>{TOOL_CMD_START, TOOL_CMD_CLEANUP}));
    }
}

// Under the test hold a job stops between its commands; its cancel lets the
// worker go on, and the command that waited finds the job no longer active.
TEST(ToolJob, AHeldCommandGoesOnOnceTheJobIsCancelledAndFindsItInactive) {
    struct Hold {
        Hold() { HoldJobSteps(1); }
        ~Hold() { ReleaseJobSteps(); }
    } hold;
    Recorder tool;
    ASSERT_TRUE(tool.job->Start());
    ASSERT_TRUE(tool.job->Post(TOOL_CMD_STEP, 1, 0));
    ASSERT_TRUE(WaitForHeldJobSteps(1, int(kGuardMs)));
    EXPECT_EQ(tool.Commands(), std::vector<int>{TOOL_CMD_START});
    tool.job->Cancel();
    tool.job->Finish(int(kGuardMs));
    tool.job->Stop();
    EXPECT_EQ(tool.Commands(), (std::vector<int>{TOOL_CMD_START, TOOL_CMD_STEP, TOOL_CMD_CLEANUP}));
    const std::vector<Seen> seen = tool.All();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].active);
    EXPECT_FALSE(seen[1].active);
}

TEST(ToolJob, CommandsWithoutAWorkerAreRefusedAndLogged) {
    diag::Capture log(LogLevel::Warning);
    Recorder tool;
    EXPECT_FALSE(tool.job->Post(TOOL_CMD_STEP));
    ASSERT_TRUE(tool.job->Start());
    tool.job->Stop();
    EXPECT_FALSE(tool.job->Post(TOOL_CMD_STEP));
    EXPECT_TRUE(log.Contains("dropped"));
}

}  // namespace
