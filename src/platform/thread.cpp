#include "platform/thread.h"

#include "platform/event.h"
#include "platform/messageQueue.h"
#include "platform/realtimeKit.h"

#include <pthread.h>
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

// The realtime CPU limits as the process started, kept before it first
// changes them: what the programs it starts get back. Written once, before
// the flag; read by children after fork.
rlimit g_startingLimits{};
std::atomic<bool> g_startingLimitsKept{false};

void KeepStartingLimits() {
    if (getrlimit(RLIMIT_RTTIME, &g_startingLimits) == 0) g_startingLimitsKept.store(true, std::memory_order_release);
}

// The soft realtime CPU limit raises SIGXCPU at the run limit, below the hard
// cap whose SIGKILL ends the process.
void ArmRunLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    limit.rlim_cur = std::min(static_cast<rlim_t>(kRealtimeRunLimitUs), limit.rlim_max);
    setrlimit(RLIMIT_RTTIME, &limit);
}

// The kernel sends SIGXCPU to the process, and to the thread that ran past
// the limit unless that thread blocks it: then another thread takes it, is
// not realtime, and nothing is set back (the hard cap, where one is set,
// then ends the process). Ours let it through (GuardRealtimeRuns); GLib
// blocks every signal in the threads it starts. A user may leave his own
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

// Before the calling thread runs realtime: the handler first, as SIGXCPU's
// default ends the process, and the signal let through to this thread, which
// may have been started by one that blocks it.
bool GuardRealtimeRuns(std::string* why) {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        KeepStartingLimits();
        struct sigaction action {};
        action.sa_handler = OnRealtimeOverrun;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed = sigaction(SIGXCPU, &action, nullptr) == 0;
    });
    sigset_t overrun;
    sigemptyset(&overrun);
    sigaddset(&overrun, SIGXCPU);
    if (!installed || pthread_sigmask(SIG_UNBLOCK, &overrun, nullptr) != 0) {
        if (why) *why = "no guard against a realtime thread that runs too long";
        return false;
    }
    ArmRunLimit();
    return true;
}

// RealtimeKit makes a thread realtime only for a process whose realtime CPU
// time is capped, so that a thread that spins is stopped and not the machine.
// Called after GuardRealtimeRuns, which kept the limits the process started with.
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

void RestoreStartingLimits() {
    if (!g_startingLimitsKept.load(std::memory_order_acquire)) return;
    if (setrlimit(RLIMIT_RTTIME, &g_startingLimits) == 0) return;
    rlimit now{};
    if (getrlimit(RLIMIT_RTTIME, &now) != 0) return;
    now.rlim_cur = std::min(g_startingLimits.rlim_cur, now.rlim_max);
    setrlimit(RLIMIT_RTTIME, &now);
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
    std::string name;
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

bool Thread::Create(const std::string& name, std::function<int()> body) {
    if (m_state) return false;
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    state->name = name.substr(0, kThreadNameMax);
    state->id = NewThreadId();
    try {
        // The thread holds the state itself: a Thread deleted by its own body
        // detaches and lets go of its share, and the lines after the body
        // still write into the state.
        state->thread = std::thread([s = state] {
            t_threadId = s->id;
            pthread_setname_np(pthread_self(), s->name.c_str());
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
