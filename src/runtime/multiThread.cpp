#include "runtime/multiThread.h"

#include "platform/messageQueue.h"
#include "runtime/diagLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What a receiving thread still owes: the block of its last data command and
// the sender of its last synchronous command. Kept per thread, so a thread
// that outlives a restart of its object never mixes its debts with the new
// thread's.
struct Pending {
    void* block = nullptr;
    plat::SharedEvent done;
    std::shared_ptr<void> answer;
};
thread_local Pending t_pending;

void SettlePending() {
    std::free(t_pending.block);
    t_pending.block = nullptr;
    if (t_pending.done) {
        t_pending.done->Set();
        t_pending.done.reset();
    }
    t_pending.answer.reset();
}

}  // namespace

KOV_CMultiThreadCore::KOV_CMultiThreadCore() = default;

KOV_CMultiThreadCore::~KOV_CMultiThreadCore() {
    std::lock_guard lk(m_controlLock);
    if (m_thread && !m_thread->Wait(0)) {
        plat::PostThreadMessage(m_thread->Id(), WM_QUIT, 0, 0);
        m_thread->Wait(MT_QUIT_WAIT_MS);
    }
    m_thread.reset();
    m_retired.clear();
}

namespace {
// The priority this thread asked for, and when it last asked again after it
// was set back from its realtime turn.
thread_local int t_raisedTo = plat::THREAD_PRIORITY_NORMAL;
thread_local bool t_retakeDue = false;
thread_local std::chrono::steady_clock::time_point t_lastRetake{};
}  // namespace

void RaiseCurrentThreadPriority(int win32Priority) {
    static std::atomic<bool> told{false};
    t_raisedTo = win32Priority;
    std::string why;
    if (!plat::RaiseCurrentThread(win32Priority, &why) && !told.exchange(true))
        LOG_WARN("thread", "a thread that should run above normal priority runs below what it asked for (%s)",
                 why.c_str());
}

void RetakeCurrentThreadPriority() {
    if (plat::TakeRealtimeSetBack()) {
        t_retakeDue = true;
        LOG_WARN("thread", "thread %u ran %ld ms realtime without a rest and was set back to normal",
                 plat::CurrentThreadId(), plat::kRealtimeRunLimitUs / 1000);
    }
    if (!t_retakeDue) return;
    const auto now = std::chrono::steady_clock::now();
    if (t_lastRetake.time_since_epoch().count() != 0 &&
        now - t_lastRetake < std::chrono::milliseconds(MT_RETAKE_REALTIME_MS))
        return;
    t_retakeDue = false;
    t_lastRetake = now;
    RaiseCurrentThreadPriority(t_raisedTo);
}

int KOV_CMultiThreadCore::GetWin32Priority(int priorityCode) {
    switch (priorityCode) {
        case MT_PRIORITY_HIGHEST: return plat::THREAD_PRIORITY_HIGHEST;
        case MT_PRIORITY_ABOVE_NORMAL: return plat::THREAD_PRIORITY_ABOVE_NORMAL;
        case MT_PRIORITY_BELOW_NORMAL: return plat::THREAD_PRIORITY_BELOW_NORMAL;
        case MT_PRIORITY_LOWEST: return plat::THREAD_PRIORITY_LOWEST;
        default: return plat::THREAD_PRIORITY_NORMAL;
    }
}

void KOV_CMultiThreadCore::StartBody(const char* name, std::function<int()> body, int win32Priority) {
    std::lock_guard lk(m_controlLock);
    if (m_thread) {
        plat::PostThreadMessage(m_thread->Id(), WM_QUIT, 0, 0);
        if (!m_thread->Wait(MT_QUIT_WAIT_MS)) m_retired.push_back(std::move(m_thread));
        m_thread.reset();
    }
    std::erase_if(m_retired, [](const std::unique_ptr<plat::Thread>& t) { return t->Wait(0); });

    plat::SharedEvent started = plat::MakeSharedEvent(true, false);
    auto thread = std::make_unique<plat::Thread>();
    if (!thread->Create(name, [this, started, body = std::move(body), win32Priority] {
            return ThreadEntry(*started, body, win32Priority);
        }))
        throw KOV_EMultiThreadException();
    thread->SetPriority(win32Priority);
    m_threadId = thread->Id();
    m_thread = std::move(thread);
    m_thread->Resume();
    // Once resumed the thread runs its body whatever happens here: giving up
    // would report a failure while the owner's body runs after all (a second
    // worker on the owner's data). Its queue comes first, so only a starved
    // machine makes this wait long.
    for (int stalls = 1; !started->Wait(MT_START_TIMEOUT_MS); ++stalls)
        LOG_WARN("thread", "thread %u not started after %d ms; waiting on", m_threadId.load(),
                 stalls * MT_START_TIMEOUT_MS);
}

int KOV_CMultiThreadCore::ThreadEntry(plat::Event& started, const std::function<int()>& body, int win32Priority) {
    // The queue exists before the starter is released, so nothing posted
    // after StartThread returns can be refused.
    plat::EnsureMessageQueue();
    started.Set();
    // Raised once the starter goes on: the answer may come over the system bus.
    if (win32Priority > plat::THREAD_PRIORITY_NORMAL) RaiseCurrentThreadPriority(win32Priority);
    int code = 0;
    try {
        code = body();
    } catch (...) {
        LOG_WARN("thread", "worker body ended by an exception; its code is taken as 0");
        code = 0;
    }
    // A body that returns right after a synchronous command (a stop) has
    // handled it: release its sender now rather than let it time out.
    SettlePending();
    // From here on posts to this thread fail; synchronous commands that were
    // queued for it can never be taken, so they go too.
    plat::DestroyMessageQueue();
    const uint32_t self = plat::CurrentThreadId();
    DropCommands([self](const _KOV_SThreadCommand& c) { return c.threadId == self; });
    return code;
}

void KOV_CMultiThreadCore::DropCommands(const std::function<bool(const _KOV_SThreadCommand&)>& which) {
    // A command left behind would be taken for a later one: wait for the lock.
    ExclusionGuard hold(m_queueLock, "command queue");
    std::erase_if(m_commands, [&which](const _KOV_SThreadCommand& c) {
        if (!which(c)) return false;
        c.dropped->store(true);
        c.doneEvent->Set();
        return true;
    });
}

int KOV_CMultiThreadCore::GetThreadCommand(int* command, WPARAM* param1, LPARAM* param2) {
    SettlePending();
    const uint32_t self = plat::CurrentThreadId();
    for (;;) {
        plat::Message msg{};
        // The queue is made on demand, so the get cannot fail; should it ever,
        // quitting beats spinning.
        if (plat::GetMessage(&msg) <= 0) return MT_RESULT_QUIT;
        if (msg.message == MT_MSG_DATA) {
            *command = static_cast<int>(msg.wParam);
            *param1 = static_cast<WPARAM>(msg.lParam);
            *param2 = 0;
            t_pending.block = reinterpret_cast<void*>(msg.lParam);
            return MT_RESULT_COMMAND;
        }
        if (msg.message == MT_MSG_SYNC) {
            if (m_queueLock.LockTimeout(MT_QUEUE_LOCK_TIMEOUT_MS) != 0) {
                // Keep one notice per queued command: look again later
                // instead of leaving the command without one.
                plat::PostThreadMessage(self, MT_MSG_SYNC, msg.wParam, msg.lParam);
                continue;
            }
            auto it = std::find_if(m_commands.begin(), m_commands.end(),
                                   [self](const _KOV_SThreadCommand& c) { return c.threadId == self; });
            if (it == m_commands.end()) {
                m_queueLock.Unlock();
                continue;
            }
            _KOV_SThreadCommand entry = std::move(*it);
            m_commands.erase(it);
            m_queueLock.Unlock();
            *command = entry.command;
            *param1 = entry.param1;
            *param2 = entry.param2;
            t_pending.done = std::move(entry.doneEvent);
            t_pending.answer = std::move(entry.answer);
            return MT_RESULT_COMMAND;
        }
        *command = static_cast<int>(static_cast<int64_t>(msg.message) - static_cast<int64_t>(MT_MSG_COMMAND_BASE));
        *param1 = msg.wParam;
        *param2 = msg.lParam;
        return MT_RESULT_COMMAND;
    }
}

int KOV_CMultiThreadCore::SendThreadCommand(int command, WPARAM param1, LPARAM param2, int timeoutMs) {
    return SendThreadCommand(command, param1, param2, timeoutMs, nullptr);
}

int KOV_CMultiThreadCore::SendThreadCommand(int command, WPARAM param1, LPARAM param2, int timeoutMs,
                                            std::shared_ptr<void> answer) {
    const uint32_t wait = static_cast<uint32_t>(timeoutMs > 0 ? timeoutMs : MT_SYNC_DEFAULT_TIMEOUT_MS);
    SentCommand sent;
    if (!QueueCommand(command, param1, param2, std::move(answer), &sent, false)) return 0;
    if (sent.done->Wait(wait)) return Outcome(command, sent);
    // Callers carry on without the answer; the line tells who stalled whom.
    LOG_WARN("thread", "send timed out: command %d to thread %u not handled within %u ms; thread %u goes on", command,
             sent.target, wait, plat::CurrentThreadId());
    return 0;
}

int KOV_CMultiThreadCore::SendThreadCommandUntilDone(int command, WPARAM param1, LPARAM param2, const char* what) {
    if (m_threadId.load() == plat::CurrentThreadId()) {
        LOG_WARN("thread", "%s: command %d not sent: thread %u would wait for itself", what, command,
                 plat::CurrentThreadId());
        return 0;
    }
    SentCommand sent;
    if (!QueueCommand(command, param1, param2, nullptr, &sent, true)) return 0;
    for (int stalls = 1; !sent.done->Wait(MT_STALL_WARN_MS); ++stalls)
        LOG_WARN("thread", "%s: command %d to thread %u not handled after %d ms; thread %u waits on", what, command,
                 sent.target, stalls * MT_STALL_WARN_MS, plat::CurrentThreadId());
    return Outcome(command, sent);
}

bool KOV_CMultiThreadCore::QueueCommand(int command, WPARAM param1, LPARAM param2, std::shared_ptr<void> answer,
                                        SentCommand* sent, bool waitForLock) {
    sent->done = plat::MakeSharedEvent(true, false);
    sent->dropped = std::make_shared<std::atomic<bool>>(false);
    sent->target = m_threadId.load();
    if (waitForLock) {
        m_queueLock.LockWait("command queue");
    } else if (m_queueLock.LockTimeout(MT_QUEUE_LOCK_TIMEOUT_MS) != 0) {
        LOG_WARN("thread", "command %d not sent: the command queue stayed locked", command);
        return false;
    }
    m_commands.push_back({command, param1, param2, sent->done, sent->target, std::move(answer), sent->dropped});
    m_queueLock.Unlock();
    if (!plat::PostThreadMessage(sent->target, MT_MSG_SYNC, param1, param2)) {
        // Nobody will ever take it: it must not stay behind and be mistaken
        // for a later command.
        const plat::SharedEvent& done = sent->done;
        DropCommands([&done](const _KOV_SThreadCommand& c) { return c.doneEvent == done; });
        return false;
    }
    return true;
}

int KOV_CMultiThreadCore::Outcome(int command, const SentCommand& sent) {
    if (!sent.dropped->load()) return 1;
    LOG_WARN("thread", "command %d to thread %u dropped: the thread ended before it took it", command, sent.target);
    return 0;
}

BOOL KOV_CMultiThreadCore::PostThreadCommand(int command, WPARAM param1, LPARAM param2) {
    const UINT message = MT_MSG_COMMAND_BASE + static_cast<UINT>(command);
    return plat::PostThreadMessage(m_threadId.load(), message, param1, param2) ? TRUE : FALSE;
}

BOOL KOV_CMultiThreadCore::PostThreadData(int command, const void* data, size_t size) {
    if (data == nullptr && size != 0) return FALSE;
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) return FALSE;
    if (size != 0) std::memcpy(block, data, size);
    if (!plat::PostThreadBlock(m_threadId.load(), MT_MSG_DATA, static_cast<WPARAM>(command), block)) {
        std::free(block);
        return FALSE;
    }
    return TRUE;
}

BOOL KOV_CMultiThreadCore::QuitThread() {
    // No control lock here: a worker may end its own loop with QuitThread
    // while another thread holds that lock waiting in WaitThreadEnd for it.
    // A thread that has ended has no queue, so the post fails as it should.
    return plat::PostThreadMessage(m_threadId.load(), WM_QUIT, 0, 0) ? TRUE : FALSE;
}

int KOV_CMultiThreadCore::WaitThreadEnd(int ms) {
    std::lock_guard lk(m_controlLock);
    if (!m_thread) return 1;
    const bool ended = m_thread->Wait(static_cast<uint32_t>(ms < 0 ? 0 : ms));
    if (!ended) m_retired.push_back(std::move(m_thread));
    m_thread.reset();
    return ended ? 1 : 0;
}

void KOV_CMultiThreadCore::JoinThreads(const char* who) {
    std::lock_guard lk(m_controlLock);
    if (m_thread) {
        plat::PostThreadMessage(m_thread->Id(), WM_QUIT, 0, 0);
        m_retired.push_back(std::move(m_thread));
    }
    for (auto& thread : m_retired) {
        while (!thread->Wait(MT_THREAD_END_WAIT_MS))
            LOG_WARN("thread", "%s: waiting for thread %u to end", who, thread->Id());
    }
    m_retired.clear();
}

int KOV_CMultiThreadCore::ResetReplyEvent() {
    std::lock_guard lk(m_replyLock);
    if (!m_replyEvent) m_replyEvent = plat::MakeSharedEvent(true, false);
    m_replyEvent->Reset();
    return 1;
}

int KOV_CMultiThreadCore::SignalReplyEvent() {
    std::lock_guard lk(m_replyLock);
    if (m_replyEvent) m_replyEvent->Set();
    return 1;
}

int KOV_CMultiThreadCore::WaitReplyEvent(int ms) {
    plat::SharedEvent e;
    {
        std::lock_guard lk(m_replyLock);
        e = m_replyEvent;
    }
    return e && e->Wait(static_cast<uint32_t>(ms < 0 ? 0 : ms)) ? 1 : 0;
}
