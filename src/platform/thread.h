#pragma once
// Threads that are created stopped at a start gate and run their body only
// once resumed, so the creator can set them up (priority, bookkeeping) first.
// A Thread object joins its thread before it goes away: nothing a thread may
// still touch is freed under it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

// Priorities in the Windows scale. On Linux they map to the thread's nice
// value; raising it needs privileges, so it is best effort.
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
// Above every normal thread, whatever its share: Windows runs the highest
// ready thread first, a nice value only weighs a thread's share of a busy
// core. So this one runs round-robin at the lowest realtime priority, below
// the sound servers' threads. For threads whose turns are short: through
// RealtimeKit the process's realtime CPU time is capped (kRealtimeCpuCapUs),
// and a thread that ran past the cap without sleeping would take the whole
// process down; one that runs kRealtimeRunLimitUs is set back first (the
// thread that asks for the turn lets SIGXCPU through for that). Where the
// turn is refused, the thread gets HIGHEST's nice value instead.
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr long kRealtimeCpuCapUs = 200000;  // RealtimeKit's default largest cap
// A realtime thread that runs this long without sleeping is set back to
// normal scheduling at its nice value, well before the cap: a long job on a
// realtime thread (a movie opened, a still exported) slows down, the process
// does not end. It may ask for its realtime turn again once it rests
// (TakeRealtimeSetBack).
constexpr long kRealtimeRunLimitUs = 50000;

// The calling thread's id: 32-bit, never 0, never reused within the process.
uint32_t CurrentThreadId();

// Raises the calling thread to priority where this user may not do it
// himself, through the desktop's RealtimeKit (a round trip over the system
// bus). True when the thread runs at that priority or above; false with *why
// (a time-critical thread may then run at HIGHEST's nice value).
bool RaiseCurrentThread(int priority, std::string* why);

// True once after the calling thread was set back from its realtime turn for
// running kRealtimeRunLimitUs without sleeping.
bool TakeRealtimeSetBack();

// For a child process between fork and exec (async-signal-safe): gives it
// back the realtime CPU limits this process started with, which it changed
// for its own realtime thread. A user may not lift a hard cap once set, so
// the child of a user's process keeps the cap, with its soft limit back as
// far as the cap lets it. Nothing to do before the first change.
void RestoreStartingLimits();

// The longest name a thread shows in ps and a debugger; a longer one is cut.
constexpr size_t kThreadNameMax = 15;

class Thread {
public:
    Thread();
    // Joins the thread (releasing its gate first when it was never resumed,
    // in which case the body does not run). On the thread itself it detaches.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread held at its gate, named name (what ps -L and a
    // debugger show for it). False when the system refuses. The body's
    // result is the exit code; an exception leaving it gives 0.
    bool Create(const std::string& name, std::function<int()> body);
    // Applied by the thread as it passes the gate; call before Resume.
    void SetPriority(int priority);
    void Resume();

    uint32_t Id() const;
    // True when the body has returned within ms.
    bool Wait(uint32_t ms);
    // The body's result once it has returned.
    int ExitCode() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace plat
