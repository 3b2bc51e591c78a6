#include "tools/toolJob.h"

#include <climits>
#include <exception>

#include "runtime/diagLog.h"
#include "runtime/jobHold.h"

namespace {
// A join: the worker ends once its current command sees the cancel flag.
constexpr int kJoinWaitMs = INT_MAX;
}  // namespace

KOV_CToolJob::KOV_CToolJob(KOV_IToolJobHandler* handler) : m_handler(handler) {}

KOV_CToolJob::~KOV_CToolJob() { Stop(); }

bool KOV_CToolJob::OnWorker() const {
    uint32_t worker = m_thread.GetThreadId();
    return worker != 0 && worker == plat::CurrentThreadId();
}

bool KOV_CToolJob::Start(WPARAM param1, LPARAM param2) {
    if (OnWorker()) {
        LOG_WARN("tools", "a job cannot start another from its own worker");
        return false;
    }
    Stop();
    m_cancel = false;
    m_running = true;
    try {
        m_thread.StartThread(this, &KOV_CToolJob::Body, 0, "export");
    } catch (const KOV_EMultiThreadException&) {
        m_running = false;
        LOG_WARN("tools", "the job's worker could not start");
        return false;
    }
    return Post(TOOL_CMD_START, param1, param2);
}

bool KOV_CToolJob::Post(int command, WPARAM param1, LPARAM param2) {
    if (m_thread.PostThreadCommand(command, param1, param2)) return true;
    LOG_WARN("tools", "job command 0x%x dropped: no worker takes it", command);
    return false;
}

void KOV_CToolJob::Finish(int timeoutMs) {
    m_running = false;
    if (m_thread.GetThreadId() == 0) return;
    if (OnWorker()) {
        // Sending to itself would only time out; the body cleans up as it ends.
        m_thread.QuitThread();
        return;
    }
    if (!m_thread.SendThreadCommand(TOOL_CMD_CLEANUP, 0, 0, timeoutMs))
        LOG_WARN("tools", "the job's cleanup did not finish within %d ms; it runs before the worker ends", timeoutMs);
    m_thread.QuitThread();
}

void KOV_CToolJob::Cancel() {
    m_cancel = true;
    WakeJobSteps();
}

void KOV_CToolJob::Stop() {
    Cancel();
    m_running = false;
    m_thread.QuitThread();
    if (OnWorker()) return;  // the worker cannot join itself; it ends at its next command
    m_thread.WaitThreadEnd(kJoinWaitMs);
}

int KOV_CToolJob::Body(INT_PTR) {
    bool cleaned = false;
    int command = 0;
    WPARAM param1 = 0;
    LPARAM param2 = 0;
    auto run = [&](int which, WPARAM p1, LPARAM p2) {
        try {
            m_handler->OnToolCommand(which, p1, p2);
        } catch (const std::exception& e) {
            LOG_WARN("tools", "job command 0x%x failed: %s", which, e.what());
        } catch (...) {
            LOG_WARN("tools", "job command 0x%x failed", which);
        }
    };
    while (m_thread.GetThreadCommand(&command, &param1, &param2) != MT_RESULT_QUIT) {
        JobStep([this] { return m_cancel.load(); });
        if (command == TOOL_CMD_CLEANUP) {
            if (cleaned) continue;  // a job releases its players once
            cleaned = true;
        }
        run(command, param1, param2);
    }
    // A job stopped without its cleanup (cancelled, replaced, the tool gone)
    // still releases what it holds, here on its own thread.
    if (!cleaned) run(TOOL_CMD_CLEANUP, 0, 0);
    m_running = false;
    return 0;
}
