#pragma once
// One worker thread with its own message queue per object, and the command
// protocol every such thread speaks: a command is a number with two
// parameters, posted plainly, posted with a heap copy of a data block, or sent
// synchronously (the sender waits until the receiver handled it and came back
// for its next command). The receiver's body loops on GetThreadCommand until
// it returns MT_RESULT_QUIT.
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/winTypes.h"
#include "runtime/exceptions.h"
#include "runtime/exclusion.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

constexpr UINT MT_MSG_DATA = WM_APP + 1;          // wParam command, lParam the data block
constexpr UINT MT_MSG_SYNC = WM_APP + 2;          // a synchronous command was queued
constexpr UINT MT_MSG_COMMAND_BASE = WM_APP + 3;  // + command n

constexpr int MT_RESULT_COMMAND = 0;
constexpr int MT_RESULT_QUIT = 2;

constexpr int MT_START_TIMEOUT_MS = 5000;
constexpr int MT_QUIT_WAIT_MS = 100;
constexpr int MT_QUEUE_LOCK_TIMEOUT_MS = 1000;
constexpr int MT_SYNC_DEFAULT_TIMEOUT_MS = 1000;
constexpr int MT_THREAD_END_WAIT_MS = 1000;
constexpr int MT_REPLY_WAIT_MS = 100;
// A wait that does not give up says so this often while it lasts.
constexpr int MT_STALL_WARN_MS = 1000;

// Raises the calling thread to a plat::THREAD_PRIORITY_... value. Raising
// needs privileges on Linux, which the desktop's RealtimeKit lends an
// ordinary user over the system bus; where neither helps the thread runs at
// normal, and the first time says why in the log.
void RaiseCurrentThreadPriority(int win32Priority);
// Called by a realtime thread where it rests (before it waits for its next
// tick): a thread that was set back from its realtime turn for running too
// long says so in the log and asks for the turn again, at most every
// MT_RETAKE_REALTIME_MS, so that a thread that overruns on every turn
// neither holds a core nor keeps the desktop's service busy.
void RetakeCurrentThreadPriority();
constexpr int MT_RETAKE_REALTIME_MS = 5000;

constexpr int MT_PRIORITY_HIGHEST = 0;
constexpr int MT_PRIORITY_ABOVE_NORMAL = 1;
constexpr int MT_PRIORITY_NORMAL = 2;
constexpr int MT_PRIORITY_BELOW_NORMAL = 3;
constexpr int MT_PRIORITY_LOWEST = 4;

// A synchronous command waiting for its receiver. The done event is shared
// between the sender and the entry, so a receiver that signals after the
// sender gave up never touches a freed event. threadId is the receiving
// thread the command was posted to: only that thread takes it.
struct _KOV_SThreadCommand {
    int command;
    WPARAM param1;
    LPARAM param2;
    plat::SharedEvent doneEvent;
    uint32_t threadId;
    // Memory the receiver writes its answer into: shared by sender and entry,
    // so a receiver that answers after the sender gave up writes into memory
    // that still lives. Released once the receiver handled the command.
    std::shared_ptr<void> answer;
    // Set, with the done event, when the receiving thread ended before it
    // took the command: its sender is released without an answer.
    std::shared_ptr<std::atomic<bool>> dropped;
};

// Everything of the protocol that does not depend on the owner's type.
class KOV_CMultiThreadCore {
public:
    KOV_CMultiThreadCore(const KOV_CMultiThreadCore&) = delete;
    KOV_CMultiThreadCore& operator=(const KOV_CMultiThreadCore&) = delete;

    // Asks a running thread to quit, waits MT_QUIT_WAIT_MS, and then waits
    // for every thread this object started to end: the owner's body must not
    // outlive the object it runs on.
    virtual ~KOV_CMultiThreadCore();

    // Receiver side, on the object's own thread only. A data block (param1 of
    // an MT_MSG_DATA command) stays valid until the next call; the sender of
    // a synchronous command is released by the next call (or by the body
    // returning).
    int GetThreadCommand(int* command, WPARAM* param1, LPARAM* param2);

    // 1 when the receiver handled the command and came back for its next one
    // within timeoutMs (0 or less: MT_SYNC_DEFAULT_TIMEOUT_MS), else 0. A
    // command that timed out stays queued and is still handled once; the
    // time-out leaves a warning naming the command, the receiving thread and
    // the sender.
    int SendThreadCommand(int command, WPARAM param1, LPARAM param2, int timeoutMs);
    // The same, with the memory the receiver answers into kept alive by the
    // command itself (see _KOV_SThreadCommand::answer).
    int SendThreadCommand(int command, WPARAM param1, LPARAM param2, int timeoutMs, std::shared_ptr<void> answer);
    // For a command whose work the sender needs done: waits until the
    // receiver handled it and came back for its next one, however long that
    // takes, and leaves a warning naming what (and the command) each
    // MT_STALL_WARN_MS it stalls. 0 only when it can never be handled: no
    // receiving thread, the receiver ended before it took the command, or the
    // sender is the receiving thread itself. The lock rules hold: never send
    // this while holding a lock.
    int SendThreadCommandUntilDone(int command, WPARAM param1, LPARAM param2, const char* what);
    // Posts MT_MSG_COMMAND_BASE + command; nonzero when queued.
    BOOL PostThreadCommand(int command, WPARAM param1, LPARAM param2);
    // Posts a heap copy of size bytes as MT_MSG_DATA; nonzero when queued.
    BOOL PostThreadData(int command, const void* data, size_t size);
    // Posts WM_QUIT to the thread when there is one.
    BOOL QuitThread();
    // 1 when there is no thread or it ended within ms; the thread is forgotten
    // either way (one that is still running is joined by the destructor).
    int WaitThreadEnd(int ms = MT_THREAD_END_WAIT_MS);
    // Posts WM_QUIT and waits, however long it takes, until every thread this
    // object started has ended (each stalled second leaves a warning naming
    // who). Whoever deletes or restarts an object whose body may still run
    // calls this first. Not from the object's own thread.
    void JoinThreads(const char* who);

    // The reply event: made on first reset, manual-reset.
    int ResetReplyEvent();
    int SignalReplyEvent();
    // 1 when the event exists and is signalled within ms.
    int WaitReplyEvent(int ms = MT_REPLY_WAIT_MS);

    // The id to post to; 0 before the first start.
    uint32_t GetThreadId() const { return m_threadId.load(); }

    static int GetWin32Priority(int priorityCode);

protected:
    KOV_CMultiThreadCore();
    // Starts body on a new thread named name (quitting a previous one first)
    // and returns once the thread's queue exists, however long that takes;
    // throws KOV_EMultiThreadException when no thread can be made.
    void StartBody(const char* name, std::function<int()> body, int win32Priority);

    // Queuing and taking a command may give up after MT_QUEUE_LOCK_TIMEOUT_MS
    // (the command is then not sent, or looked for again later); removing
    // commands waits until it holds the lock.
    KOV_CExclusion m_queueLock;
    std::deque<_KOV_SThreadCommand> m_commands;

private:
    // A queued synchronous command as its sender waits for it.
    struct SentCommand {
        plat::SharedEvent done;
        std::shared_ptr<std::atomic<bool>> dropped;
        uint32_t target;
    };
    // Queues the command for the current thread and posts its notice; false
    // (nothing left queued) when it cannot reach a receiver, or when the
    // queue lock stays taken past MT_QUEUE_LOCK_TIMEOUT_MS unless waitForLock.
    bool QueueCommand(int command, WPARAM param1, LPARAM param2, std::shared_ptr<void> answer, SentCommand* sent,
                      bool waitForLock);
    // 1 when the receiver handled a command whose done event is set, 0 when
    // it was dropped (logged).
    static int Outcome(int command, const SentCommand& sent);

    int ThreadEntry(plat::Event& started, const std::function<int()>& body, int win32Priority);
    // Takes the chosen commands out of the queue and releases their senders
    // without an answer.
    void DropCommands(const std::function<bool(const _KOV_SThreadCommand&)>& which);

    std::mutex m_controlLock;  // the thread handles; starts, waits and the destructor
    std::unique_ptr<plat::Thread> m_thread;
    std::vector<std::unique_ptr<plat::Thread>> m_retired;  // gave up on, still to be joined
    std::atomic<uint32_t> m_threadId{0};

    std::mutex m_replyLock;
    plat::SharedEvent m_replyEvent;
};

template <class T>
class KOV_CMultiThread : public KOV_CMultiThreadCore {
public:
    using BodyA = int (T::*)(KOV_CMultiThread<T>* thread, INT_PTR argument);
    using BodyB = int (T::*)(INT_PTR argument);

    KOV_CMultiThread() = default;

    // name: what ps -L and a debugger show for the thread (at most
    // plat::kThreadNameMax characters).
    void StartThread(T* owner, BodyB body, INT_PTR argument, const char* name) {
        StartBody(
            name, [owner, body, argument] { return (owner->*body)(argument); }, plat::THREAD_PRIORITY_NORMAL);
    }
    void StartThread(T* owner, BodyB body, INT_PTR argument, int priorityCode, const char* name) {
        StartBody(
            name, [owner, body, argument] { return (owner->*body)(argument); }, GetWin32Priority(priorityCode));
    }
    void StartThread(T* owner, BodyA body, INT_PTR argument, const char* name) {
        StartBody(
            name, [this, owner, body, argument] { return (owner->*body)(this, argument); },
            plat::THREAD_PRIORITY_NORMAL);
    }
};
