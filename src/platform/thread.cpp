#include "platform/thread.h"

#include "platform/event.h"
#include "platform/messageQueue.h"
#include "platform/realtimeKit.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace plat {

namespace {
std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;

uint32_t NewThreadId() { return g_nextThreadId.fetch_add(1, std::memory_order_relaxed); }

// Long enough for a service started on demand, short enough that a bus that
// does not answer holds a starting worker back only briefly.
constexpr int kRealtimeKitWaitMs = 500;

// Windows priority steps to nice values; a time-critical thread refused
// its realtime turn takes the highest step.
int NiceValueOf(int priority) { return -5 * std::min(priority, THREAD_PRIORITY_HIGHEST); }

// The lowest realtime priority: above every normal thread, below the sound
// servers' own (RealtimeKit grants up to 20).
constexpr int kTimeCriticalRealtimePriority = 1;

bool RunsRealtime(pid_t tid) {
    const int policy = sched_getscheduler(tid);
    return policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR;
}

// Set on the thread the overrun handler set back; read by that thread.
thread_local volatile sig_atomic_t t_setBack = 0;

// The soft realtime CPU limit raises SIGXCPU at the run limit, below the hard
// cap whose SIGKILL ends the process.
void ArmRunLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    limit.rlim_cur = std::min(static_cast<rlim_t>(kRealtimeRunLimitUs), limit.rlim_max);
    setrlimit(RLIMIT_RTTIME, &limit);
}

// The kernel signals the thread that ran past the limit (none of ours blocks
// SIGXCPU), so only the calling thread is set back. A user may leave his own
// realtime turn, but not clear the reset-on-fork flag RealtimeKit set.
void OnRealtimeOverrun(int) {
    const int saved = errno;
    if (RunsRealtime(0)) {
        sched_param normal{};
        if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) == 0) t_setBack = 1;
    }
    // The kernel moved the soft limit a second on after signalling: the
    // next thread that overruns must be caught at the run limit too.
    ArmRunLimit();
    errno = saved;
}

// Before any thread of the process runs realtime: the handler first, as
// SIGXCPU's default ends the process.
bool GuardRealtimeRuns(std::string* why) {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = OnRealtimeOverrun;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed = sigaction(SIGXCPU, &action, nullptr) == 0;
    });
    if (!installed) {
        if (why) *why = "no guard against a realtime thread that runs too long";
        return false;
    }
    ArmRunLimit();
    return true;
}

// RealtimeKit makes a thread realtime only for a process whose realtime CPU
// time is capped, so that a thread that spins is stopped and not the machine.
bool CapRealtimeCpu(std::string* why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
        limit.rlim_max <= static_cast<rlim_t>(kRealtimeCpuCapUs))
        return true;
    limit.rlim_max = static_cast<rlim_t>(kRealtimeCpuCapUs);
    limit.rlim_cur = std::min(static_cast<rlim_t>(kRealtimeRunLimitUs), limit.rlim_max);
    if (setrlimit(RLIMIT_RTTIME, &limit) == 0) return true;
    if (why) *why = std::string("realtime CPU time not capped: ") + std::strerror(errno);
    return false;
}

bool MakeCurrentThreadRealtime(std::string* why) {
    const pid_t self = gettid();
    if (RunsRealtime(self)) return true;
    if (!GuardRealtimeRuns(why)) return false;
    sched_param param{};
    param.sched_priority = kTimeCriticalRealtimePriority;
    if (sched_setscheduler(self, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return true;
    return CapRealtimeCpu(why) &&
           MakeThreadRealtimeThroughRealtimeKit(self, kTimeCriticalRealtimePriority, kRealtimeKitWaitMs, why);
}

// Lowering always works; raising is refused without CAP_SYS_NICE and then the
// thread runs at normal until RaiseCurrentThread asks for it.
void ApplyPriority(int priority) {
    if (priority == THREAD_PRIORITY_NORMAL) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValueOf(priority));
}
}  // namespace

bool RaiseCurrentThread(int priority, std::string* why) {
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) {
        std::string refused;
        if (MakeCurrentThreadRealtime(&refused)) return true;
        std::string niceWhy;
        const bool niceRaised = RaiseCurrentThread(THREAD_PRIORITY_HIGHEST, &niceWhy);
        if (why) *why = "not realtime (" + refused + ")" + (niceRaised ? ", raised instead" : "; " + niceWhy);
        return false;
    }
    const int wanted = NiceValueOf(priority);
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && now <= wanted) return true;
    if (setpriority(PRIO_PROCESS, self, wanted) == 0) return true;
    return RaiseThreadThroughRealtimeKit(static_cast<long>(self), wanted, kRealtimeKitWaitMs, why);
}

bool TakeRealtimeSetBack() {
    if (!t_setBack) return false;
    t_setBack = 0;
    return true;
}

uint32_t CurrentThreadId() {
    if (t_threadId == 0) t_threadId = NewThreadId();
    return t_threadId;
}

struct Thread::State {
    std::function<int()> body;
    uint32_t id = 0;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    std::atomic<bool> cancelled{false};
    std::atomic<int> exitCode{0};
    Event gate{true, false};
    Event ended{true, false};
    std::thread thread;
};

Thread::Thread() = default;

Thread::~Thread() {
    if (!m_state || !m_state->thread.joinable()) return;
    if (m_state->thread.get_id() == std::this_thread::get_id()) {
        m_state->thread.detach();
        return;
    }
    if (!m_state->gate.Wait(0)) {
        m_state->cancelled = true;
        m_state->gate.Set();
    }
    m_state->thread.join();
}

bool Thread::Create(std::function<int()> body) {
    if (m_state) return false;
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    state->id = NewThreadId();
    try {
        // The thread holds the state itself: a Thread deleted by its own body
        // detaches and lets go of its share, and the lines after the body
        // still write into the state.
        state->thread = std::thread([s = state] {
            t_threadId = s->id;
            s->gate.Wait(WAIT_INFINITE);
            int code = 0;
            if (!s->cancelled) {
                ApplyPriority(s->priority);
                try {
                    code = s->body();
                } catch (...) {
                    code = 0;
                }
            }
            s->body = nullptr;  // the owner's captures go before the thread is seen as ended
            DestroyMessageQueue();
            s->exitCode = code;
            s->ended.Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_state = std::move(state);
    return true;
}

void Thread::SetPriority(int priority) {
    if (m_state) m_state->priority = priority;
}

void Thread::Resume() {
    if (m_state) m_state->gate.Set();
}

uint32_t Thread::Id() const { return m_state ? m_state->id : 0; }

bool Thread::Wait(uint32_t ms) { return !m_state || m_state->ended.Wait(ms); }

int Thread::ExitCode() const { return m_state ? m_state->exitCode.load() : 0; }

}  // namespace plat
