/*
 * Runs periodic callbacks on a timer thread that is started when a timer is added and ends once no
 * timer is left. On each tick the thread counts the active slots down under m_lock, copies the due
 * ones, then calls them with that lock released, so a callback can itself kill timers. A slot's
 * generation tells its timer from a later one in the same slot, and m_inCallback lets KillTimer
 * wait for a call in progress. Where locks nest, m_lock comes before m_callLock or m_retiredLock.
 */
#include "runtime/normalTimer.h"

#include "platform/clock.h"
#include "platform/messageQueue.h"
#include "runtime/diagLog.h"
#include "runtime/timerPacer.h"

#include <chrono>

namespace {
// The timer object whose thread the calling thread is, if any: a callback that
// kills a timer must not wait for its own call or its own thread.
thread_local const KOV_CNormalTimerCore* t_servedTimer = nullptr;
}  // namespace

KOV_CNormalTimerCore::KOV_CNormalTimerCore() = default;

// The thread is moved out under the lock but stopped after its release, because the timer thread
// needs m_lock to finish its round.
KOV_CNormalTimerCore::~KOV_CNormalTimerCore() {
    std::unique_ptr<plat::Thread> thread;
    plat::SharedEvent stop;
    {
        ExclusionGuard hold(m_lock, "timer table");
        thread = std::move(m_thread);
        stop = std::move(m_stopEvent);
    }
    if (thread) StopTimerThread(std::move(thread), stop);
    std::lock_guard lk(m_retiredLock);
    m_retired.clear();  // joins
}

// Rounds up, so a timer is not due a tick early: with a resolution of 10, a period of 25 gives (25
// + 9) / 10 = 3 ticks. Zero or a negative period gives 1.
int KOV_CNormalTimerCore::TicksFor(int periodMs) {
    const int ticks = (periodMs + TIMER_RESOLUTION_MS - 1) / TIMER_RESOLUTION_MS;
    return ticks < 1 ? 1 : ticks;
}

int KOV_CNormalTimerCore::FindFreeTimerSlot() const {
    for (int i = 0; i < TIMER_SLOT_COUNT; ++i)
        if (m_slots[i].active == 0) return i;
    return -1;
}

int KOV_CNormalTimerCore::CountActiveTimers() const {
    int n = 0;
    for (const _KOV_STimerSlot& s : m_slots) n += s.active == 1;
    return n;
}

// Call with m_lock held. The reset also destroys the stored callback and whatever it captured.
void KOV_CNormalTimerCore::ClearTimerSlot(int index) { m_slots[index] = _KOV_STimerSlot{}; }

int KOV_CNormalTimerCore::AddSlot(std::function<int(int, INT_PTR)> callback, INT_PTR argument, int periodMs) {
    ExclusionGuard hold(m_lock, "timer table");
    const int index = FindFreeTimerSlot();
    if (index < 0) throw KOV_EGeneralException(GENERAL_ERR_SLOT);
    _KOV_STimerSlot& slot = m_slots[index];
    slot.periodMs = periodMs;
    slot.ticksLeft = TicksFor(periodMs);
    slot.index = index;
    slot.callback = std::move(callback);
    slot.argument = argument;
    // Generation 0 means "no call running" in m_inCallback, so the counter skips it when it wraps.
    if (++m_lastGeneration == 0) ++m_lastGeneration;
    slot.generation = m_lastGeneration;
    // m_lock stays held from here until active is set, so a new thread cannot look at the table
    // early, find no timer and end.
    if (StartTimerThread() != 0) {
        ClearTimerSlot(index);
        throw KOV_EGeneralException(GENERAL_ERR_START);
    }
    slot.active = 1;
    return index;
}

void KOV_CNormalTimerCore::KillTimer(int index) {
    if (index < 0 || index >= TIMER_SLOT_COUNT) throw KOV_EGeneralException(GENERAL_ERR_SLOT);
    const bool onTimerThread = t_servedTimer == this;
    uint32_t generation = 0;
    std::unique_ptr<plat::Thread> stopping;
    plat::SharedEvent stop;
    {
        ExclusionGuard hold(m_lock, "timer table");
        if (m_slots[index].active != 1) throw KOV_EGeneralException(GENERAL_ERR_SLOT);
        generation = m_slots[index].generation;
        ClearTimerSlot(index);
        // From a callback the thread ends by itself after the call, when it
        // finds no timer left; stopping it from here would wait for itself.
        if (CountActiveTimers() == 0 && !onTimerThread && m_thread && !m_threadEnding) {
            stopping = std::move(m_thread);
            stop = std::move(m_stopEvent);
        }
    }
    if (!onTimerThread) {
        // m_lock is already released here: the timer thread takes it again between calls. The wait
        // ends when the call returns or after TIMER_THREAD_WAIT_MS.
        std::unique_lock lk(m_callLock);
        m_callDone.wait_for(lk, std::chrono::milliseconds(TIMER_THREAD_WAIT_MS),
                            [&] { return m_inCallback[index] != generation; });
    }
    if (stopping) StopTimerThread(std::move(stopping), stop);
}

// For owners that cannot know whether a callback already ended its timer by returning nonzero. A
// negative index counts as no timer.
void KOV_CNormalTimerCore::KillTimerIfRunning(int index, const char* who) {
    if (index < 0) return;
    try {
        KillTimer(index);
    } catch (const KOV_ECodedException& e) {
        LOG_INFO("timer", "%s timer %d had already ended (code %d)", who, index, e.Code());
    }
}

// Call with m_lock held. A thread marked as ending will not look at the table again, so it is
// retired and a new one started.
int KOV_CNormalTimerCore::StartTimerThread() {
    if (m_thread && !m_threadEnding) return 0;
    if (m_thread) Retire(std::move(m_thread));
    {
        std::lock_guard lk(m_retiredLock);
        std::erase_if(m_retired, [](const std::unique_ptr<plat::Thread>& t) { return t->Wait(0); });
    }
    plat::SharedEvent started = plat::MakeSharedEvent(true, false);
    // Every thread gets its own stop event, so stopping an old thread cannot end its successor.
    plat::SharedEvent stop = plat::MakeSharedEvent(true, false);
    auto thread = std::make_unique<plat::Thread>();
    if (!thread->Create("timer", [this, started, stop] { return TimerThreadEntry(*started, stop); })) return -1;
    thread->Resume();
    m_thread = std::move(thread);
    m_stopEvent = stop;
    m_threadEnding = false;
    started->Wait(TIMER_THREAD_WAIT_MS);  // a late start still counts: the thread will run
    return 0;
}

void KOV_CNormalTimerCore::StopTimerThread(std::unique_ptr<plat::Thread> thread, const plat::SharedEvent& stop) {
    if (stop) stop->Set();
    // The thread starts no callback once stopped; one still running past the
    // wait is joined later, never abandoned.
    if (!thread->Wait(TIMER_THREAD_WAIT_MS)) Retire(std::move(thread));
}

void KOV_CNormalTimerCore::Retire(std::unique_ptr<plat::Thread> thread) {
    std::lock_guard lk(m_retiredLock);
    m_retired.push_back(std::move(thread));
}

int KOV_CNormalTimerCore::TimerThreadEntry(plat::Event& started, const plat::SharedEvent& stop) {
    plat::EnsureMessageQueue();
    t_servedTimer = this;
    const std::shared_ptr<KOV_ITimerPacer> pacer = GetTimerPacer();
    const std::unique_ptr<KOV_ITimerPace> pace = pacer ? pacer->Attach() : nullptr;
    started.Set();
    const uint32_t self = plat::CurrentThreadId();
    uint32_t wait = static_cast<uint32_t>(m_resolution);
    for (;;) {
        // Without a pace, the stop event doubles as the sleep: a time-out is a tick, a signal ends
        // the thread at once.
        if (pace ? !pace->WaitTick(*stop) : stop->Wait(wait)) return 0;
        const uint32_t wake = plat::TickCount();

        struct Due {
            int index;
            uint32_t generation;
            std::function<int(int, INT_PTR)> callback;
            INT_PTR argument;
        };
        std::vector<Due> due;
        {
            ExclusionGuard hold(m_lock, "timer table");
            for (_KOV_STimerSlot& s : m_slots) {
                // A slot with 3 ticks left goes to 2, 1, then 0, and is due on the third wake.
                if (s.active != 1 || --s.ticksLeft > 0) continue;
                s.ticksLeft = TicksFor(s.periodMs);
                due.push_back({s.index, s.generation, s.callback, s.argument});
            }
        }

        for (Due& d : due) {
            bool live = false;
            {
                ExclusionGuard hold(m_lock, "timer table");
                // Killed (or stopped) since the copy: not called any more.
                live = m_slots[d.index].active == 1 && m_slots[d.index].generation == d.generation && !stop->Wait(0);
                if (live) {
                    std::lock_guard lk(m_callLock);
                    // Marked while m_lock is still held: a KillTimer either clears the slot first
                    // and the call is skipped, or comes later and sees the mark to wait on.
                    m_inCallback[d.index] = d.generation;
                }
            }
            if (!live) continue;
            int result = 0;
            try {
                result = d.callback(d.index, d.argument);
            } catch (...) {
                LOG_WARN("timer", "timer %d callback threw; the timer keeps running", d.index);
                result = 0;
            }
            {
                std::lock_guard lk(m_callLock);
                m_inCallback[d.index] = 0;
            }
            m_callDone.notify_all();
            if (result != 0) {
                ExclusionGuard hold(m_lock, "timer table");
                // The callback may have killed its own timer and the slot may hold a new one; the
                // generation check keeps that one alive.
                if (m_slots[d.index].active == 1 && m_slots[d.index].generation == d.generation)
                    ClearTimerSlot(d.index);
            }
        }

        {
            ExclusionGuard hold(m_lock, "timer table");
            if (CountActiveTimers() == 0) {
                // Only the object's current thread may mark itself ending; a
                // stopped one just leaves.
                if (m_thread && m_thread->Id() == self) m_threadEnding = true;
                return 0;
            }
        }
        const uint32_t elapsed = plat::TickCount() - wake;  // unsigned: survives the wrap
        // Takes the time spent on callbacks off the next sleep: with a resolution of 10, a round
        // of 4 ms leaves 6, and one of 12 ms leaves 0.
        wait = elapsed >= static_cast<uint32_t>(m_resolution) ? 0 : static_cast<uint32_t>(m_resolution) - elapsed;
    }
}
