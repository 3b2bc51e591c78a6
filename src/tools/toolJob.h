#pragma once
// The worker of an export tool (backup, KML conversion, still pictures): one
// thread per job that runs the TOOL_CMD_ commands through the tool's handler.
// The user-interface thread starts, cancels and ends the job; the worker and
// the players' callbacks read its running and cancel flags meanwhile, so both
// are atomic. Each command is a step of the test hold (runtime/jobHold).

#include <atomic>

#include "runtime/multiThread.h"
#include "tools/toolProtocol.h"

class KOV_IToolJobHandler {
public:
    virtual ~KOV_IToolJobHandler() = default;
    // On the worker thread, one command at a time. An exception is logged and
    // the worker goes on with the next command.
    virtual void OnToolCommand(int command, WPARAM param1, LPARAM param2) = 0;
};

class KOV_CToolJob {
public:
    explicit KOV_CToolJob(KOV_IToolJobHandler* handler);
    // Stops the job and joins its worker.
    ~KOV_CToolJob();
    KOV_CToolJob(const KOV_CToolJob&) = delete;
    KOV_CToolJob& operator=(const KOV_CToolJob&) = delete;

    // Ends a previous job first (cancel, quit, join: two workers never run the
    // same tool's handlers), then starts a worker and posts TOOL_CMD_START.
    // False, logged, when the worker could not start.
    bool Start(WPARAM param1 = 0, LPARAM param2 = 0);
    // TOOL_CMD_STEP or TOOL_CMD_END from the worker or a callback. False,
    // logged, when no worker takes it.
    bool Post(int command, WPARAM param1 = 0, LPARAM param2 = 0);
    // The end of a job: TOOL_CMD_CLEANUP is sent (waiting at most timeoutMs
    // for the worker) and the worker told to quit. A cleanup that is still
    // queued runs before the worker ends.
    void Finish(int timeoutMs = MT_REPLY_WAIT_MS);
    // Cancels the job, tells the worker to quit and waits until it ended.
    void Stop();

    void Cancel();
    bool Cancelled() const { return m_cancel; }
    // From Start until Finish, Stop or the worker's end.
    bool Running() const { return m_running; }
    // Running and not cancelled: a handler may go on with the job's work.
    bool Active() const { return m_running && !m_cancel; }

private:
    int Body(INT_PTR argument);
    bool OnWorker() const;

    KOV_IToolJobHandler* m_handler;
    KOV_CMultiThread<KOV_CToolJob> m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
};
